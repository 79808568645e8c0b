/*
 * Turns a caught exception into text, either one message or a trace with a line for each cause. An
 * exception_ptr gives no direct access to its object, so both functions rethrow it and catch it on
 * the spot. The trace finds each cause through std::nested_exception and ends at the first
 * exception that carries none.
 */
#include "conversion/failure_trace.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace morvelan {
namespace {

QString demangled(const std::type_info& type) {
    int status = 0;
    // The demangled name comes from malloc, so std::free must release it.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString text = QString::fromUtf8(status == 0 && name ? name.get() : type.name());
    // std::throw_with_nested wraps the thrown type; show the type the code threw.
    const QString wrapper = QStringLiteral("std::_Nested_exception<");
    // "std::_Nested_exception<Foo>" becomes "Foo": the final 1 drops the closing bracket.
    if (text.startsWith(wrapper) && text.endsWith(u'>'))
        text = text.mid(wrapper.size(), text.size() - wrapper.size() - 1);
    return text;
}

} // namespace

QString failure_message(std::exception_ptr failure) {
    try {
        // The pointer must not be null, as rethrowing a null one is undefined; failure_trace tests
        // for that in its loop.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Erreur inconnue");
    }
}

QString failure_trace(std::exception_ptr failure) {
    QString trace = QStringLiteral("Trace (de l'erreur à sa cause première) :");
    int depth = 0;
    while (failure) {
        std::exception_ptr cause;
        QString line;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            line = demangled(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
            if (auto nested = dynamic_cast<const std::nested_exception*>(&e))
                cause = nested->nested_ptr();
        } catch (...) {
            line = QStringLiteral("exception de type inconnu");
        }
        trace += QStringLiteral("\n  ") + (depth == 0 ? QString() : QStringLiteral("causée par ")) +
                 line;
        failure = cause;
        ++depth;
    }
    return trace;
}

} // namespace morvelan
