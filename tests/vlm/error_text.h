#pragma once

// The message of the AppError that `f` throws, or "<no error>".

#include "model/errors.h"

#include <QString>

namespace tavik::test {

template <class F>
QString errorOf(F&& f)
{
    try {
        f();
    } catch (const AppError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace tavik::test
