// The console's tables: dragTables whose rows leave as promised files under the "txt" image.
#pragma once

#include <QDrag>
#include <QIcon>

#include "common/qt/drag_table.h"

class ConsoleTable : public dragTable {
  Q_OBJECT

 public:
  using dragTable::dragTable;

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
};
