// The web page that shows a summary, as the summary window uses it: loading the report, making
// it editable, and writing it as PDF. The web engine renders in a process of its own, which may
// die (out of memory on a very large report); tests put a failing renderer in its place.
#pragma once

#include <QObject>
#include <QPageLayout>
#include <QPageRanges>
#include <QString>
#include <QUrl>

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
  // Writes the whole loaded page to the absolute path `file`; `pdfFinished` follows, unless the
  // renderer dies first.
  virtual void printToPdf(const QString& file, const QPageLayout& layout,
                          const QPageRanges& ranges) = 0;

 signals:
  void loadFinished(bool ok);
  void pdfFinished(bool ok);
  // The rendering process ended; nothing may be asked of the page until it is loaded again.
  void terminated(const QString& reason);
};

// The web engine's page in a view of its own.
class WebEngineSummaryRenderer final : public SummaryRenderer {
  Q_OBJECT

 public:
  explicit WebEngineSummaryRenderer(QObject* parent = nullptr);
  QWidget* widget() override;
  void load(const QUrl& file) override;
  void setEditable(bool editable) override;
  void printToPdf(const QString& file, const QPageLayout& layout,
                  const QPageRanges& ranges) override;

 private:
  QWebEngineView* view_;
};
