// Placeholder bodies until the flows are filled in.
#include "ui/dialog_request.h"

namespace beamup {

DialogRequest::DialogRequest(Kind kind, Fields fields, QObject *parent)
    : QObject(parent), _kind(kind), _fields(std::move(fields)) {}

void DialogRequest::answer(const QVariant &) {}

QCoro::Task<QVariant> DialogRequest::answered() { co_return QVariant(); }

void DialogRequest::close() {}

} // namespace beamup
