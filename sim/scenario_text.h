// Text helpers the scenario parser and its key table share.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tarv::sim {

inline std::string_view trimScenarioText(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// 'word', the way every scenario message names the word it stopped at.
inline std::string quotedWord(std::string_view word)
{
    std::string text;
    text.reserve(word.size() + 2);
    text.append(1, '\'').append(word).append(1, '\'');
    return text;
}

} // namespace tarv::sim
