// The console's tables: dragTables whose rows leave as promised files under the "txt" image, and
// whose type-ahead asks the table's data source for the first row that begins with the typed
// text, instead of reading the rows one after another.
#pragma once

#include <QApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QIcon>
#include <functional>
#include <optional>

#include "common/qt/drag_table.h"

class ConsoleTable : public dragTable {
  Q_OBJECT

 public:
  using dragTable::dragTable;

  // The row to select for the typed text; nothing selects no row.
  using TypeAhead = std::function<std::optional<int>(const QString& typed)>;
  void setTypeAhead(TypeAhead typeAhead) { typeAhead_ = std::move(typeAhead); }

  void keyboardSearch(const QString& search) override {
    if (!typeAhead_) return dragTable::keyboardSearch(search);
    // Keys typed in quick succession make one text, as in every view.
    if (search.isEmpty() || !typing_.isValid() ||
        typing_.restart() > QApplication::keyboardInputInterval()) {
      typed_ = search;
      typing_.start();
    } else {
      typed_ += search;
    }
    if (typed_.isEmpty()) return;
    const std::optional<int> row = typeAhead_(typed_);
    if (!row) {
      // A row that does not begin with the text would mislead: none is selected.
      clearSelection();
      return;
    }
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    setCurrentIndex(model()->index(*row, column));
    scrollTo(currentIndex());
  }

 protected:
  void startDrag(Qt::DropActions) override {
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty()) return;
    QMimeData* promised = model()->mimeData(indexes);
    if (!promised) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(promised);
    drag->setPixmap(QIcon(":/icons/txt.svg").pixmap(32, 40));
    drag->exec(Qt::CopyAction, Qt::CopyAction);  // copied, never moved
  }

 private:
  TypeAhead typeAhead_;
  QString typed_;
  QElapsedTimer typing_;
};
