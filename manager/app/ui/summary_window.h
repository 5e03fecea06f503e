// The summary window: the report page in a web view that the user may edit before printing it
// or saving it as PDF. Pages are loaded from a temporary file, which also serves as the base
// address for relative references of a site's template.
#pragma once

#include <QMainWindow>
#include <QPageLayout>
#include <QTemporaryDir>
#include <functional>

class QWebEngineView;
class QPrinter;

class SummaryWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit SummaryWindow(QWidget* parent = nullptr);

  // Loads `html`; `loaded` reports whether the page could be shown.
  void showPage(const QString& title, const std::string& html);
  // Saves the page as PDF at the absolute `path`; `finished` reports the result.
  void saveAsPdf(const QString& path, std::function<void(bool)> finished);
  void print(QPrinter& printer, std::function<void(bool)> finished);
  void setEditable(bool editable);
  QWebEngineView* view() const { return view_; }

  // Margins of 15 points at top and bottom and 10 at the sides, the width fitted to the page.
  static QPageLayout pageLayout();

 signals:
  void loaded(bool ok);

 private:
  QWebEngineView* view_;
  QTemporaryDir folder_;
  bool editable_ = true;
};
