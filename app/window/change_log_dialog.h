#pragma once

#include <QString>
#include <functional>

class QWidget;

// Asks for the change log's file ("ChangeLogDialog") and hands the path to
// start.
void askForChangeLogFile(QWidget* owner, std::function<void(const QString& path)> start);
