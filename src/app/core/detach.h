#pragma once

#include "core/log.h"

#include <QString>

#include <QCoroTask>

#include <exception>

namespace beamup {

// Awaits `task` to its end and never throws: what the task threw is logged as an error with
// `tag`, as `what` followed by " failed: " and the error.
template <typename T>
QCoro::Task<> loggingFailures(QCoro::Task<T> task, QString tag, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        Log::e(tag, what + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        Log::e(tag, what + QStringLiteral(" failed: an unknown error"));
    }
}

// Lets `task` run to its end with nobody waiting for it. The one way to start such a task: an
// exception in a task that nobody awaits would otherwise vanish without a trace, so here it is
// logged (see `loggingFailures`).
template <typename T>
void detach(QCoro::Task<T> task, const QString &tag, const QString &what)
{
    // Runs on by itself; it never throws, so nothing is lost with its handle.
    [[maybe_unused]] QCoro::Task<> running = loggingFailures(std::move(task), tag, what);
}

} // namespace beamup
