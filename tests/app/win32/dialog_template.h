// Reads an extended dialog template (the DLGTEMPLATEEX layout) from the
// resources of an executable, so that a test can compare it with the table
// the dialog is built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarv::testing::gui {

struct TemplateControl {
    uint32_t id;
    std::string className; // predefined classes by name: "Button", "Edit", "Static", ...
    std::string text;
    int x, y, width, height;
    uint32_t style;
};

struct DialogTemplate {
    uint32_t style;
    int x, y, width, height;
    std::string caption;
    int fontPoints;
    int fontWeight;
    std::string fontFace;
    std::vector<TemplateControl> controls;
};

// The template with this resource id of the executable, or nullopt when it
// is missing or malformed (then error says why).
std::optional<DialogTemplate> readDialogTemplate(const std::string& executable, int resourceId, std::string& error);

} // namespace tarv::testing::gui
