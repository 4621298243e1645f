// A controller's side of a recorded session: the transcript that `tarvfw
// upload --transcript` (or the simulator's transcript= option) wrote, read
// back so that a virtual controller can answer from it. Each request the host
// sends must equal the next recorded request; it then gets every report that
// the recording shows coming back before the next request (status reports
// included, in order). A request that differs ends the replay with a text
// that names the transcript line and both requests.
//
// Lines: "   12.345678 > 00 0A 02 00 ..." (seconds, '>' to the controller or
// '<' from it, the whole report in hex). Blank lines and lines starting with
// '#' are skipped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "sim/virtual_controller.h"

namespace tarv::sim {

class TranscriptReplay {
public:
    // An error when the file cannot be read (Io) or a line is not a report
    // of the right size (Invalid; the text names the line).
    static Result<std::unique_ptr<TranscriptReplay>> load(const std::string& path);
    static Result<std::unique_ptr<TranscriptReplay>> parse(const std::string& text, const std::string& name);

    // The answers to the host's next request. False when the request is not
    // the recorded one (or the recording has ended): the replay is over and
    // divergence() says why.
    bool answer(const OutputReport& request, std::vector<InputReport>& answers);

    // Empty while the host has kept to the recording.
    const std::string& divergence() const { return divergence_; }
    // Empty when the host sent every recorded request; otherwise what is
    // wrong (a divergence, or the recording goes on where the host stopped).
    std::string verdict() const;

    // The serial number the recorded controller had: from its serial-number
    // descriptor in the TUSB3200 memory, as the recording read it, else as
    // the host wrote it. Nothing when the recording shows neither.
    std::optional<std::string> recordedSerial() const;

private:
    struct Exchange {
        size_t line = 0;   // 1-based line of the request in the file
        OutputReport request{};
        std::vector<InputReport> answers;
    };

    TranscriptReplay() = default;

    std::string name_;
    std::vector<Exchange> exchanges_;
    std::vector<InputReport> leading_;   // reports recorded before the first request
    size_t next_ = 0;
    std::string divergence_;
};

} // namespace tarv::sim
