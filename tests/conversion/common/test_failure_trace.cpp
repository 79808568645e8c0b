/*
 * Checks how a held exception becomes text: failure_message gives the outermost message alone,
 * while failure_trace also names each kind and follows the nested causes.
 */
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"

#include <gtest/gtest.h>

using namespace morvelan;

TEST(FailureTrace, NamesEachKindAndMessageDownTheCauses) {
    std::exception_ptr failure;
    try {
        try {
            throw std::out_of_range("index 3");
        } catch (...) {
            // throw_with_nested keeps the out_of_range being handled inside the new
            // ConversionError, which is how the trace can reach the cause.
            std::throw_with_nested(ConversionError("Impossible d'extraire les coordonnées: index 3"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(failure_message(failure), QStringLiteral("Impossible d'extraire les coordonnées: index 3"));
    const QString trace = failure_trace(failure);
    const qsizetype outer = trace.indexOf("ConversionError: Impossible d'extraire");
    const qsizetype cause = trace.indexOf("causée par std::out_of_range: index 3");
    EXPECT_GE(outer, 0) << trace.toStdString();
    EXPECT_GT(cause, outer) << trace.toStdString();
}

TEST(FailureTrace, StopIsItsOwnKind) {
    const std::exception_ptr failure = std::make_exception_ptr(StopError());
    EXPECT_EQ(failure_message(failure), QStringLiteral("Conversion arrêtée"));
    EXPECT_TRUE(failure_trace(failure).contains("StopError"));
    // An int is no std::exception and carries no message to read, so the generic text is given.
    EXPECT_EQ(failure_message(std::make_exception_ptr(42)), QStringLiteral("Erreur inconnue"));
}
