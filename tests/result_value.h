// For tests that set up with a function returning a Result and check the
// setup in their own way: the value, or an empty one with the error's text
// kept in error for the failure message.
#pragma once

#include <string>
#include <utility>

#include "core/result.h"

// In namespace tarv, so that argument-dependent lookup finds it from any test.
namespace tarv {

template <typename T>
T valueOrError(Result<T> result, std::string& error)
{
    if (!result) {
        error = result.error().text();
        return T();
    }
    return std::move(result).value();
}

} // namespace tarv
