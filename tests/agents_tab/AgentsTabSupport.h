#pragma once

#include "TestSupport.h"

#include "agents/Agents.h"

#include <QString>
#include <QWidget>

// Shared helpers of the Agents tab tests.
namespace AgentsTabTest {

QString fixture(const QString& name);

// A session with the fields the views read.
Agents::Session session(
    const QString& id, Agents::Tool tool = Agents::Tool::claude, Agents::Status status = Agents::Status::idle);

// Lays the widget out at a size and, when QUORBEL_SNAPSHOT_DIR is set, saves
// its image there under `name`.
void snapshot(QWidget* widget, const QString& name, QSize size = QSize(560, 0));

// Texts of every visible kit label and QLabel below `root`, in tree order.
using TestSupport::visibleTexts;
bool showsText(QWidget* root, const QString& text);

} // namespace AgentsTabTest
