#include "manager/app/ui/summary_window.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

SummaryWindow::SummaryWindow(QWidget* parent) : QMainWindow(parent), view_(new QWebEngineView) {
  setWindowTitle("Summary");
  resize(820, 900);
  setCentralWidget(view_);
  view_->settings()->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
    setEditable(editable_);
    emit loaded(ok);
  });
}

QPageLayout SummaryWindow::pageLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 15, 10, 15),
                     QPageLayout::Point);
}

void SummaryWindow::showPage(const QString& title, const std::string& html) {
  setWindowTitle(title);
  // Large pages fail as an inline string: they go through a file.
  const QString path = folder_.filePath("summary.html");
  QFile file(path);
  if (!folder_.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(html.data(), static_cast<qint64>(html.size())) !=
          static_cast<qint64>(html.size())) {
    emit loaded(false);
    return;
  }
  file.close();
  view_->load(QUrl::fromLocalFile(path));
}

void SummaryWindow::setEditable(bool editable) {
  editable_ = editable;
  view_->page()->runJavaScript(editable ? "document.designMode = 'on';"
                                        : "document.designMode = 'off';");
}

void SummaryWindow::saveAsPdf(const QString& path, std::function<void(bool)> finished) {
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(view_->page(), &QWebEnginePage::pdfPrintingFinished, this,
                        [connection, finished](const QString&, bool ok) {
                          QObject::disconnect(*connection);
                          finished(ok);
                        });
  view_->page()->printToPdf(path, pageLayout());
}

void SummaryWindow::print(QPrinter& printer, std::function<void(bool)> finished) {
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection =
      connect(view_, &QWebEngineView::printFinished, this, [connection, finished](bool ok) {
        QObject::disconnect(*connection);
        finished(ok);
      });
  view_->print(&printer);
}
