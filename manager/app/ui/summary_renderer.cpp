#include "manager/app/ui/summary_renderer.h"

#include <QFile>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>

#include "manager/app/logic/summary_slices.h"

namespace {

// Finds the part's marks and hides, on every level from a mark up to the body, what stands before
// the first mark (unless the part is the first) and after the second (unless it is the last).
// Table rows are collapsed rather than taken out, so that the columns keep the widths that the
// table's header gives them.
constexpr char kShowPartOnly[] = R"js(
(function (first, last, begins, ends) {
  var walker = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT);
  var begin = null, end = null;
  while (walker.nextNode()) {
    var data = walker.currentNode.data;
    if (data === begins && !begin) begin = walker.currentNode;
    if (data === ends) end = walker.currentNode;
  }
  if (!begin || !end || !document.body || !document.body.contains(begin)) return false;
  function hide(node) {
    if (node.nodeType === Node.TEXT_NODE) node.data = '';
    else if (node.nodeType !== Node.ELEMENT_NODE) return;
    else if (node.localName === 'tr') node.style.setProperty('visibility', 'collapse', 'important');
    else node.style.setProperty('display', 'none', 'important');
  }
  function hideBeside(mark, before) {
    for (var node = mark; node && node !== document.body; node = node.parentNode) {
      var other = before ? node.previousSibling : node.nextSibling;
      for (; other; other = before ? other.previousSibling : other.nextSibling) hide(other);
    }
  }
  if (!first) hideBeside(begin, true);
  if (!last) hideBeside(end, false);
  return true;
})(%1, %2, '%3', '%4')
)js";

// The text inside a comment's "<!--" and "-->".
QString commentText(std::string_view comment) {
  return QString::fromUtf8(comment.substr(4, comment.size() - 7));
}

}  // namespace

WebEngineSummaryRenderer::WebEngineSummaryRenderer(QObject* parent)
    : SummaryRenderer(parent), view_(new QWebEngineView) {
  wirePage();
}

WebEngineSummaryRenderer::WebEngineSummaryRenderer(std::unique_ptr<QWebEngineProfile> profile)
    : profile_(std::move(profile)), view_(new QWebEngineView) {
  view_->setPage(new QWebEnginePage(profile_.get(), view_));
  wirePage();
}

void WebEngineSummaryRenderer::wirePage() {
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

std::unique_ptr<SummaryRenderer> WebEngineSummaryRenderer::hidden() {
  // A profile without a storage name keeps nothing on disk.
  return std::unique_ptr<SummaryRenderer>(
      new WebEngineSummaryRenderer(std::make_unique<QWebEngineProfile>()));
}

WebEngineSummaryRenderer::~WebEngineSummaryRenderer() {
  // A hidden page's view is its own, and goes before the profile that its page lives in.
  if (profile_) delete view_;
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

void WebEngineSummaryRenderer::showPartOnly(bool first, bool last) {
  const QString script =
      QString(kShowPartOnly)
          .arg(first ? "true" : "false", last ? "true" : "false",
               commentText(qp::manager::kSliceBegins), commentText(qp::manager::kSliceEnds));
  // In a world of its own, where the page's scripts cannot reach.
  QPointer<WebEngineSummaryRenderer> alive(this);
  view_->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                               [alive](const QVariant& found) {
                                 if (alive) emit alive->partShown(found.toBool());
                               });
}

void WebEngineSummaryRenderer::printToPdf(const QString& file, const QPageLayout& layout,
                                          const QPageRanges& ranges) {
  view_->page()->printToPdf(file, layout, ranges);
}

bool isWholePdf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.read(5) != "%PDF-") return false;
  // The marker may be followed by a line end or a little white space.
  const qint64 tail = std::min<qint64>(file.size(), 32);
  if (!file.seek(file.size() - tail)) return false;
  return file.read(tail).trimmed().endsWith("%%EOF");
}
