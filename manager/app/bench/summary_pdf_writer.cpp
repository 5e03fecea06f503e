/*
 * Prints a summary page to a PDF through the real summary window, without needing a display, and
 * measures the run. The window loads and prints asynchronously, so a local event loop makes one
 * blocking call of it: a failed load or the end of the write quits the loop, while a timer samples
 * the memory of the processes started below this one. The callbacks fill one shared result that is
 * returned once the loop has ended.
 */
#include "manager/app/bench/summary_pdf_writer.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <map>

#include "manager/app/logic/pdf_join.h"
#include "manager/app/ui/summary_window.h"

namespace qp::manager {
namespace {

// The application is made at first use and never deleted. The argument count and vector are static
// because QApplication keeps referring to them for as long as it exists.
QApplication& application() {
  static int argc = 1;
  static char name[] = "console_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium, inside the web engine, refuses to run as root with its sandbox on. The variable
    // has to be set before the engine starts.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt wants this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The highest resident set among the processes below this one (the web engine's).
double descendantsPeakMiB() {
  std::map<long, long> parents;
  std::map<long, long> peaks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends after the folder was listed gives a stream that yields no lines, so it
    // is simply left out.
    std::ifstream status(entry.path() / "status");
    std::string line;
    const long pid = std::stol(name);
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) parents[pid] = std::stol(line.substr(5));
      // VmHWM is the kernel's own high-water mark in KiB, so a peak between two samples is still
      // seen while its process lives.
      if (line.rfind("VmHWM:", 0) == 0) peaks[pid] = std::stol(line.substr(6));
    }
  }
  long peak = 0;
  for (const auto& [pid, kib] : peaks) {
    // Climbs from parent to parent until it meets this process, or stops at process 1 or at a
    // parent that was not recorded. Starting at the parent leaves this process's own memory out.
    for (long up = parents.count(pid) ? parents[pid] : 0; up > 1;
         up = parents.count(up) ? parents[up] : 0) {
      if (up == ::getpid()) {
        peak = std::max(peak, kib);
        break;
      }
    }
  }
  return double(peak) / 1024;
}

}  // namespace

SummaryPdfRun writeSummaryPdf(SummaryMarkup page, const std::filesystem::path& file, bool inParts) {
  application();
  SummaryPdfRun run;
  SummaryWindow window;
  if (inParts) window.setPrintBounds(0, SummaryWindow::kLargestPart);
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Keeps the maximum over the samples, since a process that has exited is gone from the next
    // one.
    run.rendererPeakMiB = std::max(run.rendererPeakMiB, descendantsPeakMiB());
  });
  poll.start(250);
  const QString pdf = QString::fromStdString(std::filesystem::absolute(file).string());
  auto write = [&] {
    window.writePdf(pdf, SummaryWindow::pageLayout(), {}, [&](const QString& failure) {
      run.failure = failure.toStdString();
      loop.quit();
    });
    run.parts = window.pdfParts();
  };
  // A page in one piece is written once the view has loaded it; one in parts at once.
  QObject::connect(&window, &SummaryWindow::loaded, &loop, [&](bool ok) {
    if (window.printsInParts()) return;
    if (!ok) {
      run.failure = "the page did not load";
      return loop.quit();
    }
    write();
  });
  window.showPage("Summary of Logs", std::move(page));
  if (window.printsInParts()) write();
  loop.exec();
  run.rendererPeakMiB = std::max(run.rendererPeakMiB, descendantsPeakMiB());
  // Pages are counted only in a file that was written without failure; 0 also stands for a count
  // that could not be read.
  if (run.failure.empty()) run.pages = pdfPageCount(file).value_or(0);
  return run;
}

}  // namespace qp::manager
