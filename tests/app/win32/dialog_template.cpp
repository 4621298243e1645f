/*
 * Parses an extended dialog template resource from an executable into a DialogTemplate with its
 * list of controls. A bounds-checked little-endian Reader walks the bytes in layout order: the
 * header, the menu, class and caption, a font block when the style asks for one, and then each
 * control item starting on a four-byte boundary. A read past the end clears a flag that stays
 * cleared and yields zero, so parsing goes on without touching memory outside the resource. At the
 * end the whole result is dropped with an error message. The module is freed on every path once it
 * has loaded.
 */
#include "tests/app/win32/dialog_template.h"

#include <windows.h>

namespace tarv::testing::gui {

namespace {

// A cursor over the template's bytes that never reads past the end.
class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }

    // Reads two bytes low byte first, so the bytes 0x34 0x12 give 0x1234. An overrun leaves the
    // offset where it was and returns 0; nothing ever sets ok_ back to true.
    uint16_t word()
    {
        if (offset_ + 2 > size_) {
            ok_ = false;
            return 0;
        }
        const uint16_t value = uint16_t(data_[offset_] | (data_[offset_ + 1] << 8));
        offset_ += 2;
        return value;
    }
    uint32_t dword()
    {
        // The two reads are separate statements so that the low word is always read first, because
        // the order inside one expression is not fixed.
        const uint32_t low = word();
        return low | (uint32_t(word()) << 16);
    }
    int16_t signedWord() { return int16_t(word()); }
    uint8_t byte()
    {
        if (offset_ + 1 > size_) {
            ok_ = false;
            return 0;
        }
        return data_[offset_++];
    }
    // A NUL-terminated UTF-16 string; the texts here are ASCII.
    std::string string()
    {
        std::string text;
        // The loop ends at the terminator or on an overrun, because word returns 0 in both cases.
        // Non-ASCII units become '?'.
        for (uint16_t c = word(); ok_ && c != 0; c = word())
            text += c < 0x80 ? char(c) : '?';
        return text;
    }
    // A string, an ordinal (0xFFFF then the value, given as "#value") or
    // nothing (0).
    std::string stringOrOrdinal()
    {
        const uint16_t first = word();
        if (first == 0)
            return {};
        // An ordinal such as FFFF 0080 gives "#128".
        if (first == 0xFFFF)
            return "#" + std::to_string(word());
        // The first unit was already read to tell the cases apart, so it is put back in front of
        // the rest of the string.
        std::string text(1, first < 0x80 ? char(first) : '?');
        return text + string();
    }
    // Rounds up to a multiple of four, so 13 becomes 16 and 16 stays 16. Size is not checked here;
    // an offset past the end makes the next read fail.
    void alignToDword() { offset_ = (offset_ + 3) & ~std::size_t(3); }
    void skip(std::size_t count)
    {
        if (offset_ + count > size_)
            ok_ = false;
        else
            offset_ += count;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

// Turns the predefined class ordinals into their class names. Any other string, including an empty
// one, is returned unchanged.
std::string predefinedClass(const std::string& name)
{
    if (name == "#128")
        return "Button";
    if (name == "#129")
        return "Edit";
    if (name == "#130")
        return "Static";
    if (name == "#131")
        return "ListBox";
    if (name == "#132")
        return "ScrollBar";
    if (name == "#133")
        return "ComboBox";
    return name;
}

} // namespace

std::optional<DialogTemplate> readDialogTemplate(const std::string& executable, int resourceId, std::string& error)
{
    // The file is mapped for its resources only, and none of its code is run.
    HMODULE module = LoadLibraryExA(executable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        error = "cannot load " + executable;
        return std::nullopt;
    }
    std::optional<DialogTemplate> result;
    // Resource type 5 is the dialog type.
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(resourceId), MAKEINTRESOURCEA(5)); // RT_DIALOG
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const auto* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    if (!bytes) {
        error = "no dialog resource " + std::to_string(resourceId);
    } else {
        // Reads are bounded by the resource's own size, not by the mapped image.
        Reader in(bytes, SizeofResource(module, resource));
        DialogTemplate dialog{};
        const uint16_t version = in.word();
        const uint16_t signature = in.word();
        // An extended template starts with version 1 and the 0xFFFF signature, so a classic
        // DLGTEMPLATE is rejected here.
        if (version != 1 || signature != 0xFFFF) {
            error = "not an extended dialog template";
        } else {
            in.dword(); // help id
            in.dword(); // extended style
            dialog.style = in.dword();
            // The item count comes before the position fields and bounds the control loop below.
            const uint16_t count = in.word();
            dialog.x = in.signedWord();
            dialog.y = in.signedWord();
            dialog.width = in.signedWord();
            dialog.height = in.signedWord();
            in.stringOrOrdinal(); // menu
            in.stringOrOrdinal(); // class
            dialog.caption = in.string();
            // The font fields exist only when the style has DS_SETFONT; without it, the first
            // control follows the caption directly.
            if (dialog.style & 0x40) { // DS_SETFONT
                dialog.fontPoints = in.word();
                dialog.fontWeight = in.word();
                in.byte(); // italic
                in.byte(); // character set
                dialog.fontFace = in.string();
            }
            // The loop stops early once a read has failed.
            for (uint16_t i = 0; i < count && in.ok(); ++i) {
                in.alignToDword();
                TemplateControl control{};
                in.dword(); // help id
                in.dword(); // extended style
                control.style = in.dword();
                control.x = in.signedWord();
                control.y = in.signedWord();
                control.width = in.signedWord();
                control.height = in.signedWord();
                control.id = in.dword();
                control.className = predefinedClass(in.stringOrOrdinal());
                control.text = in.stringOrOrdinal();
                // The word gives the number of creation-data bytes that follow, and those bytes
                // are skipped unread.
                in.skip(in.word()); // creation data
                dialog.controls.push_back(control);
            }
            // One overrun anywhere discards the whole template, so a partial control list is never
            // returned.
            if (in.ok())
                result = dialog;
            else
                error = "template runs past its resource";
        }
    }
    FreeLibrary(module);
    return result;
}

} // namespace tarv::testing::gui
