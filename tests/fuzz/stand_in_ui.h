#pragma once

// What the show-control fuzz targets share: the application object and a
// stand-in UI thread whose object the server queues its actions to. Both
// live as long as the fuzzing process.
#include <QCoreApplication>
#include <QObject>
#include <QThread>

// `name` must outlive the process (a string literal).
inline QObject* stand_in_ui(char* name)
{
    static int argc = 1;
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    auto* ui = new QThread;
    auto* context = new QObject;
    context->moveToThread(ui);
    ui->start();
    return context;
}
