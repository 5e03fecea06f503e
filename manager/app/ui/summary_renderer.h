// The web page that shows a summary, as the summary window uses it: loading the report, making
// it editable, and writing it as PDF. The web engine renders in a process of its own, which may
// die (out of memory on a very large report); tests put a failing renderer in its place.
#pragma once

#include <QObject>
#include <QPageLayout>
#include <QPageRanges>
#include <QString>
#include <QUrl>
#include <memory>

class QWebEngineProfile;
class QWebEngineView;
class QWidget;

class SummaryRenderer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // The widget that shows the page, owned by the caller once it is placed in a window.
  virtual QWidget* widget() = 0;
  virtual void load(const QUrl& file) = 0;
  virtual void setEditable(bool editable) = 0;
  // For a part of a page printed in parts: leaves shown only what the whole page shows at the
  // part's place, the page's top in the first part alone and its end in the last. `partShown`
  // follows, with whether the part's marks were found.
  virtual void showPartOnly(bool first, bool last) = 0;
  // Writes the whole loaded page to the absolute path `file`; `pdfFinished` follows, unless the
  // renderer dies first.
  virtual void printToPdf(const QString& file, const QPageLayout& layout,
                          const QPageRanges& ranges) = 0;

 signals:
  void loadFinished(bool ok);
  void partShown(bool found);
  void pdfFinished(bool ok);
  // The rendering process ended; nothing may be asked of the page until it is loaded again.
  void terminated(const QString& reason);
};

// The web engine's page in a view of its own.
class WebEngineSummaryRenderer final : public SummaryRenderer {
  Q_OBJECT

 public:
  explicit WebEngineSummaryRenderer(QObject* parent = nullptr);
  // A page that is never shown, in a private profile of its own: its renderer is a process apart
  // from the summary window's, and ends with it.
  static std::unique_ptr<SummaryRenderer> hidden();
  ~WebEngineSummaryRenderer() override;

  QWidget* widget() override;
  void load(const QUrl& file) override;
  void setEditable(bool editable) override;
  void showPartOnly(bool first, bool last) override;
  void printToPdf(const QString& file, const QPageLayout& layout,
                  const QPageRanges& ranges) override;

 private:
  explicit WebEngineSummaryRenderer(std::unique_ptr<QWebEngineProfile> profile);
  void wirePage();

  std::unique_ptr<QWebEngineProfile> profile_;  // a hidden page's own
  QWebEngineView* view_;
};

// Whether `file` is a whole PDF file: it begins with the header and ends with the end-of-file
// marker that a writer puts last.
bool isWholePdf(const QString& file);
