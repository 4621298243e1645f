// A text joined at compile time from other texts, so that words shown in
// more than one text are written once. Each part is a string literal or a
// constexpr char array (a const char* has no length the compiler knows).
//
//   inline constexpr char kCanceledText[] = "Backup was canceled.";
//   inline constexpr JoinedText kCanceledBefore{kCanceledText, " No file was written."};
//   inline constexpr const char* kCanceledBeforeText = kCanceledBefore.c_str();
#pragma once

#include <cstddef>

namespace tarv {

template <std::size_t Size>
class JoinedText {
public:
    template <std::size_t... Sizes>
    consteval JoinedText(const char (&... parts)[Sizes])
    {
        std::size_t at = 0;
        // Each part without its terminating zero; the last zero stays.
        ((append(parts, Sizes - 1, at)), ...);
        text_[at] = '\0';
    }

    constexpr const char* c_str() const { return text_; }

private:
    consteval void append(const char* part, std::size_t length, std::size_t& at)
    {
        for (std::size_t i = 0; i < length; ++i)
            text_[at++] = part[i];
    }

    char text_[Size] = {};
};

template <std::size_t... Sizes>
JoinedText(const char (&... parts)[Sizes]) -> JoinedText<(Sizes + ...) - sizeof...(Sizes) + 1>;

} // namespace tarv
