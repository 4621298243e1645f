// The one shape of a failure outside the dialog's and the device operations'
// fixed interfaces: an Error (a kind the caller can act on, and a text for a
// person), returned in a Result<T> instead of a value. Each level that passes
// an error up may put its context in front ("transcript.txt: " + "cannot open
// it: ..."), so the text a user reads says where it happened. The layer that
// fails never prints: whoever gets the error decides what to show.
// Who uses it: the simulator (scenario, replay, memory file, controllers),
// the system backends, HidPort::open, the file seam and tarvfw's outputs,
// tarvfw's option parser, the firmware layer (loader, checks, builder, image
// settings, backup files; loadFirmwareImage keeps its text buffer and is a
// thin wrapper of loadFirmwareFile), the look at a controller's memories and
// the upload's backup, the update's image settings (a refused value is
// Invalid, an image without room Unsupported) and tarvfw's checks before a
// run. The operations' observer callbacks and the device
// layer's result codes keep the shapes their callers were given.
//
//   Result<Scenario> parsed = parseScenario(text);
//   if (!parsed)
//       return parsed.error().withContext("--simulate: ");
//   use(*parsed);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarv {

enum class ErrorKind : uint8_t {
    Invalid,        // bad input: a scenario, an argument, a file's contents
    NotFound,       // no such file or device
    NoPermission,   // the system refused access
    Busy,           // someone else holds it
    Io,             // reading, writing or creating failed
    Canceled,       // the caller asked to stop before the work was done
    Unsupported,    // sound input that this thing cannot take (an image without room for a setting)
    Other,
};

class Error {
public:
    Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // Puts context in front of the text, as it is: withContext("x.bin: ").
    Error& withContext(std::string_view context) &
    {
        text_.insert(0, context);
        return *this;
    }
    Error&& withContext(std::string_view context) &&
    {
        text_.insert(0, context);
        return std::move(*this);
    }

private:
    ErrorKind kind_;
    std::string text_;
};

// A value or the Error that stands in for it. Test it before use; value()
// and * on a failed result are bugs (std::bad_variant_access).
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // A value that converts to T, such as a pointer to a derived class.
    template <typename U>
        requires(std::is_convertible_v<U &&, T> && !std::is_same_v<std::remove_cvref_t<U>, T>
                 && !std::is_same_v<std::remove_cvref_t<U>, Error>)
    Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value)))
    {
    }
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

    // Context for a failure; a success passes unchanged.
    Result&& withContext(std::string_view context) &&
    {
        if (!ok())
            std::get<1>(state_).withContext(context);
        return std::move(*this);
    }

private:
    std::variant<T, Error> state_;
};

// Success without a value, or the Error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }

    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

    Result&& withContext(std::string_view context) &&
    {
        if (error_)
            error_->withContext(context);
        return std::move(*this);
    }

private:
    std::optional<Error> error_;
};

} // namespace tarv
