#include "manager/app/ui/summary_renderer.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

WebEngineSummaryRenderer::WebEngineSummaryRenderer(QObject* parent)
    : SummaryRenderer(parent), view_(new QWebEngineView) {
  view_->settings()->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
  connect(view_, &QWebEngineView::loadFinished, this, &SummaryRenderer::loadFinished);
  connect(view_->page(), &QWebEnginePage::pdfPrintingFinished, this,
          [this](const QString&, bool ok) { emit pdfFinished(ok); });
  connect(view_->page(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            if (status == QWebEnginePage::NormalTerminationStatus) {
              emit terminated("the web renderer ended");
            } else if (status == QWebEnginePage::KilledTerminationStatus) {
              emit terminated("the web renderer was killed; it may have run out of memory");
            } else {
              emit terminated(QString("the web renderer crashed (status %1); it may have run out "
                                      "of memory")
                                  .arg(code));
            }
          });
}

QWidget* WebEngineSummaryRenderer::widget() {
  return view_;
}

void WebEngineSummaryRenderer::load(const QUrl& file) {
  view_->load(file);
}

void WebEngineSummaryRenderer::setEditable(bool editable) {
  view_->page()->runJavaScript(editable ? "document.designMode = 'on';"
                                        : "document.designMode = 'off';");
}

void WebEngineSummaryRenderer::printToPdf(const QString& file, const QPageLayout& layout,
                                          const QPageRanges& ranges) {
  view_->page()->printToPdf(file, layout, ranges);
}
