// The dialog application for real, under Windows or Wine (with a display:
// run under xvfb-run): its dialog template, its start without controllers in
// both layouts, the expert start without "default.fw", and whole uploads to
// virtual controllers, driven from this process through the windows. The
// runs use TarvFirmwareUpload-demo.exe, the same dialog on virtual
// controllers; the shipped TarvFirmwareUpload.exe is checked for what it
// must not do: take virtual controllers from the environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/dialog_host.h"
#include "firmware/firmware_builder.h"
#include "tests/app/win32/dialog_template.h"
#include "tests/app/win32/gui_driver.h"

namespace tarv::testing::gui {
namespace {

const std::string kExecutable = windowsPath(TARV_DIALOG_EXECUTABLE);
const std::string kShippedExecutable = windowsPath(TARV_SHIPPED_DIALOG_EXECUTABLE);
// What the demo adds to every caption.
const std::string kVirtual = " - virtual controllers";
const std::string kPictureDirectory = windowsPath(TARV_PICTURE_DIRECTORY);
constexpr DWORD kAppearMs = 60000;  // Wine's first start in a fresh prefix is slow
constexpr DWORD kUploadMs = 300000; // a whole simulated upload, under Wine

struct ExpectedControl {
    uint32_t id;
    const char* className;
    const char* text;
    int x, y, width, height;
    uint32_t style;
};

// Dialog template 103, control by control.
constexpr ExpectedControl kTemplateControls[] = {
    {1009, "Button", "Open", 389, 7, 50, 14, 0x50010000},
    {1010, "Button", "Update", 389, 24, 50, 14, 0x58010000},
    {1001, "Static", "New Firmware", 120, 7, 94, 19, 0x50020000},
    {1002, "Static", "Version: ?", 17, 25, 74, 8, 0x50020000},
    {1003, "Static", "Build date: ?", 17, 35, 74, 10, 0x50020000},
    {1004, "Static", "Build time: ?", 17, 45, 74, 8, 0x50020000},
    {1005, "Static", "Current Firmware", 7, 7, 94, 19, 0x50020000},
    {1006, "Static", "Version: ?", 130, 25, 74, 8, 0x50020000},
    {1007, "Static", "Serial Number", 311, 7, 66, 10, 0x50020000},
    {1008, "Static", "Build time: ?", 130, 45, 74, 8, 0x50020000},
    {1011, "Button", "Upload TUSB3200", 229, 10, 73, 8, 0x50010003},
    {1012, "Button", "Upload STM32", 229, 24, 61, 10, 0x50010003},
    {1013, "Static", "Build date: ?", 130, 35, 74, 8, 0x50020000},
    {1014, "Edit", "", 311, 16, 67, 12, 0x50810080},
    {1015, "Static", "Wheel Sensitivity", 311, 35, 67, 8, 0x50020000},
    {1016, "Edit", "", 311, 45, 67, 12, 0x50810080},
    {1018, "Static", "ProgressControl", 7, 70, 432, 30, 0x50821000},
    {1019, "RichEdit20A", "", 7, 108, 432, 105, 0x50A108C4},
};

constexpr int kExpertOnly[] = {kTusbCheckBox, kStm32CheckBox, kSerialLabel, kSerialEdit, kSensitivityLabel,
                               kSensitivityEdit};

bool sameIgnoringCase(std::string a, std::string b)
{
    auto lower = [](std::string& s) { std::transform(s.begin(), s.end(), s.begin(), ::tolower); };
    lower(a);
    lower(b);
    return a == b;
}

TEST(DialogTemplateTest, Template103HoldsTheDialogAndItsEighteenControls)
{
    std::string error;
    const std::optional<DialogTemplate> dialog = readDialogTemplate(kExecutable, 103, error);
    ASSERT_TRUE(dialog) << error;
    EXPECT_EQ(dialog->style, 0x80C800C0u);
    EXPECT_EQ(dialog->width, 446);
    EXPECT_EQ(dialog->height, 220);
    EXPECT_EQ(dialog->caption, "TARV Firmware Upload");
    EXPECT_EQ(dialog->fontPoints, 8);
    EXPECT_EQ(dialog->fontWeight, 400);
    EXPECT_EQ(dialog->fontFace, "Microsoft Sans Serif");
    ASSERT_EQ(dialog->controls.size(), std::size(kTemplateControls));
    for (std::size_t i = 0; i < dialog->controls.size(); ++i) {
        const TemplateControl& actual = dialog->controls[i];
        const ExpectedControl& expected = kTemplateControls[i];
        SCOPED_TRACE(expected.id);
        EXPECT_EQ(actual.id, expected.id);
        EXPECT_TRUE(sameIgnoringCase(actual.className, expected.className)) << actual.className;
        EXPECT_EQ(actual.text, expected.text);
        EXPECT_EQ(actual.x, expected.x);
        EXPECT_EQ(actual.y, expected.y);
        EXPECT_EQ(actual.width, expected.width);
        EXPECT_EQ(actual.height, expected.height);
        EXPECT_EQ(actual.style, expected.style);
    }
}

// One started application per test, in a directory of its own.
class DialogGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory_ = std::filesystem::temp_directory_path() / (std::string("tarv_gui_") + info->name());
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override
    {
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string writeFirmware(const std::string& name, const FirmwareBuildParameters& parameters = {})
    {
        const std::vector<uint8_t> bytes = buildFirmwareFile(parameters).value();
        const std::filesystem::path path = directory_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    // Starts the application and returns its main dialog once its caption
    // reads caption (null when it never did).
    HWND startAndWaitForCaption(const std::string& scenario, bool expertMode, const std::string& caption,
                                const std::string& executable = kExecutable)
    {
        app_ = std::make_unique<App>();
        if (!app_->start(executable, directory_.string(), scenario, expertMode)) {
            ADD_FAILURE() << "cannot start " << executable;
            return nullptr;
        }
        HWND dialog = app_->findDialog([&](const std::string& text) { return text == caption; }, kAppearMs);
        // The caption is set while the dialog initialises, before it shows:
        // the dialog is ready for checks once it is visible.
        if (dialog && !waitFor([&] { return IsWindowVisible(dialog) != FALSE; }, kAppearMs)) {
            ADD_FAILURE() << "the dialog captioned \"" << caption << "\" never showed";
            return nullptr;
        }
        return dialog;
    }

    // Closes the dialog and expects the process to end with 0.
    void closeAndExpectExitCode0(HWND dialog)
    {
        PostMessageA(dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(app_->waitForExit(kAppearMs), 0u);
    }

    std::filesystem::path directory_;
    std::unique_ptr<App> app_;
};

// A dialog made here from the same template, not trimmed: the reference for
// the pixel moves of the running application's trimmed layout.
struct ReferenceDialog {
    HMODULE module = nullptr;
    HMODULE richEdit = LoadLibraryA("RICHED20.DLL");
    HWND window = nullptr;

    ReferenceDialog()
    {
        module = LoadLibraryExA(kExecutable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HRSRC resource = module ? FindResourceA(module, MAKEINTRESOURCEA(103), MAKEINTRESOURCEA(5)) : nullptr;
        HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
        auto* bytes = loaded ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
        if (bytes)
            window = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), bytes, nullptr,
                                                [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    }
    ~ReferenceDialog()
    {
        if (window)
            DestroyWindow(window);
        if (module)
            FreeLibrary(module);
        if (richEdit)
            FreeLibrary(richEdit);
    }
};

TEST_F(DialogGuiTest, StartsWithoutControllerInTheTrimmedLayout)
{
    HWND dialog = startAndWaitForCaption("", false, "Connect TARV controller" + kVirtual);
    ASSERT_TRUE(dialog) << "no dialog captioned \"Connect TARV controller" << kVirtual << "\"";
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kOpenButton)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kUpdateButton)));
    for (int id : kExpertOnly)
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, id))) << id;
    for (const ExpectedControl& control : kTemplateControls) {
        HWND window = GetDlgItem(dialog, int(control.id));
        ASSERT_TRUE(window) << control.id;
        EXPECT_TRUE(sameIgnoringCase(className(window), control.className)) << control.id;
    }
    EXPECT_EQ(windowText(GetDlgItem(dialog, kCurrentVersionText)), "Version: ?");

    // The trim, in pixels against the untrimmed template: "New Firmware" 70
    // to the right, the buttons 126 to the left, the bar, the log and the
    // dialog 126 narrower; every moved window one pixel wider and taller.
    ReferenceDialog reference;
    ASSERT_TRUE(reference.window);
    const struct {
        int id;
        bool moved;
        int dx;
        int dw;
    } moves[] = {
        {kNewHeading, true, 70, 0},       {kNewVersionText, true, 70, 0},  {kNewDateText, true, 70, 0},
        {kNewTimeText, true, 70, 0},      {kOpenButton, true, -126, 0},    {kUpdateButton, true, -126, 0},
        {kProgressControl, true, 0, -126}, {kLogView, true, 0, -126},       {kCurrentHeading, false, 0, 0},
        {kCurrentVersionText, false, 0, 0},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.id);
        const RECT before = clientRect(reference.window, GetDlgItem(reference.window, move.id));
        const RECT after = clientRect(dialog, GetDlgItem(dialog, move.id));
        const int grow = move.moved ? 1 : 0;
        EXPECT_EQ(after.left, before.left + move.dx);
        EXPECT_EQ(after.top, before.top);
        EXPECT_EQ(after.right - after.left, before.right - before.left + grow + move.dw);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + grow);
    }
    RECT before, after;
    GetWindowRect(reference.window, &before);
    GetWindowRect(dialog, &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left + 1 - 126);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 1);
    closeAndExpectExitCode0(dialog);
}

TEST_F(DialogGuiTest, ExpertModeWithoutDefaultFirmwareShowsOnlyItsMessage)
{
    app_ = std::make_unique<App>();
    ASSERT_TRUE(app_->start(kExecutable, directory_.string(), "", true));
    HWND box = app_->findDialog([](const std::string& caption) { return caption == "Error"; }, kAppearMs);
    ASSERT_TRUE(box);
    EXPECT_EQ(windowText(GetDlgItem(box, 0xFFFF)), "Failed to load default firmware.");
    // The main dialog exists behind the box but never shows.
    HWND main = app_->findDialog([](const std::string& caption) { return caption != "Error"; }, 1000);
    if (main) {
        EXPECT_FALSE(IsWindowVisible(main));
    }
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(app_->waitForExit(kAppearMs), 0u);
}

TEST_F(DialogGuiTest, ExpertLayoutShowsEveryControlAndTheController)
{
    writeFirmware("default.fw");
    HWND dialog = startAndWaitForCaption("0300:TV000123,fw=1.03,wheel=40", true,
                                         "TARV Firmware Upload (S/N: TV000123)" + kVirtual);
    ASSERT_TRUE(dialog);
    for (const ExpectedControl& control : kTemplateControls)
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, int(control.id)))) << control.id;
    EXPECT_EQ(windowText(GetDlgItem(dialog, kSerialEdit)), "TV000123");
    EXPECT_TRUE(waitFor([&] { return windowText(GetDlgItem(dialog, kSensitivityEdit)) == "40"; }, kAppearMs));
    EXPECT_EQ(windowText(GetDlgItem(dialog, kCurrentVersionText)), "Version: 1.03");
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, kTusbCheckBox), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, kStm32CheckBox), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(saveWindowPicture(dialog, kPictureDirectory + "\\dialog-expert.bmp"));
    closeAndExpectExitCode0(dialog);
}

// A controller whose version query breaks off (every try of its first
// transfer start refused) in expert mode: the recovery prompt, and OK
// uploads "default.fw" to the TUSB3200.
TEST_F(DialogGuiTest, RecoveryPromptUploadsTheDefaultFirmware)
{
    writeFirmware("default.fw");
    app_ = std::make_unique<App>();
    ASSERT_TRUE(app_->start(kExecutable, directory_.string(), "0300:TV000123,fw=1.03,quota=4", true));
    HWND prompt = app_->findDialog([](const std::string& caption) { return caption == "Firmware Upload"; }, kAppearMs);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(windowText(GetDlgItem(prompt, 0xFFFF)),
              "Incompatible firmware was detected.\nPress OK to upload default firmware.");
    EXPECT_TRUE(GetDlgItem(prompt, IDOK));
    EXPECT_TRUE(GetDlgItem(prompt, IDCANCEL));
    HWND dialog = GetParent(prompt);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(windowText(dialog), "Unable to determine firmware version" + kVirtual);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kUpdateButton)));

    PostMessageA(prompt, WM_COMMAND, IDOK, 0);
    HWND log = GetDlgItem(dialog, kLogView);
    ASSERT_TRUE(waitFor(
        [&] { return windowText(log).find("Reconnect TARV to continue firmware uploading.") != std::string::npos; },
        kUploadMs))
        << windowText(log);
    const std::string text = windowText(log);
    EXPECT_EQ(text.find("Unable to determine firmware version"), 0u) << text;
    EXPECT_NE(text.find("Upload completed successfully."), std::string::npos) << text;
    closeAndExpectExitCode0(dialog);
}

// The same prompt left open while the controller goes away (25 s after the
// start, well after the prompt appeared): the next scan closes the prompt,
// which answers Cancel, and nothing is uploaded.
TEST_F(DialogGuiTest, RecoveryPromptClosesWhenTheControllerGoes)
{
    writeFirmware("default.fw");
    app_ = std::make_unique<App>();
    ASSERT_TRUE(app_->start(kExecutable, directory_.string(), "0300:TV000123,fw=1.03,quota=4,unplug=25", true));
    HWND prompt = app_->findDialog([](const std::string& caption) { return caption == "Firmware Upload"; }, kAppearMs);
    ASSERT_TRUE(prompt);
    HWND dialog = GetParent(prompt);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitFor([&] { return !IsWindow(prompt); }, kAppearMs));
    EXPECT_TRUE(waitFor([&] { return windowText(dialog) == "Connect TARV controller" + kVirtual; }, kAppearMs));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kOpenButton)));
    EXPECT_EQ(windowText(GetDlgItem(dialog, kLogView)).find("Upload"), std::string::npos);
    closeAndExpectExitCode0(dialog);
}

// Opens path through the application's open-file dialog.
bool chooseInOpenDialog(App& app, HWND dialog, const std::string& path)
{
    PostMessageA(dialog, WM_COMMAND, kOpenButton, 0);
    HWND files = app.findDialog([](const std::string& caption) { return caption == "Load mapping"; }, kAppearMs);
    if (!files)
        return false;
    // The file-name field: the combo box of the explorer-style dialog, or
    // the edit field of the older one.
    HWND name = GetDlgItem(files, 0x47C);
    if (!name)
        name = GetDlgItem(files, 0x480);
    if (!name)
        return false;
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageA(files, WM_COMMAND, IDOK, 0);
    return true;
}

TEST_F(DialogGuiTest, UploadsAFileToASimulatedController)
{
    const std::string file = writeFirmware("update.bin");
    HWND dialog = startAndWaitForCaption("0300:TV000123,fw=1.03,wheel=40", false,
                                         "TARV Firmware Upload (S/N: TV000123)" + kVirtual);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(waitFor([&] { return windowText(GetDlgItem(dialog, kCurrentVersionText)) == "Version: 1.03"; },
                        kAppearMs));

    ASSERT_TRUE(chooseInOpenDialog(*app_, dialog, file));
    ASSERT_TRUE(waitFor([&] { return windowText(GetDlgItem(dialog, kNewVersionText)) == "Version: 1.04"; },
                        kAppearMs));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kUpdateButton)));

    PostMessageA(dialog, WM_COMMAND, kUpdateButton, 0);
    HWND log = GetDlgItem(dialog, kLogView);
    ASSERT_TRUE(waitFor([&] { return windowText(log).find("Disconnect TARV to apply changes.") != std::string::npos; },
                        kUploadMs))
        << windowText(log);
    // The dialog's own lines at the end, in order (1.03 to 1.04 crosses 1.4:
    // the audio device is removed).
    const std::string text = windowText(log);
    std::size_t at = 0;
    for (const char* line : {"Upload completed successfully.", "Preparing audio device for reinstallation.",
                             "Audio device is now ready for reinstallation.", "Disconnect TARV to apply changes."}) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << text;
    }
    // With its audio device the controller left the scan; the dialog hears
    // of it at once, as of a real one: no controller, Open enabled again
    // (with the focus), Update disabled.
    EXPECT_TRUE(waitFor([&] { return windowText(dialog) == "Connect TARV controller" + kVirtual; }, kAppearMs))
        << windowText(dialog);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kOpenButton)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kUpdateButton)));
    EXPECT_TRUE(waitFor([&] { return focusedWindow(dialog) == GetDlgItem(dialog, kOpenButton); }, kAppearMs));
    EXPECT_TRUE(saveWindowPicture(dialog, kPictureDirectory + "\\dialog-normal.bmp"));
    closeAndExpectExitCode0(dialog);
}

// The dialog that users install: the variable that gives the demo its
// virtual controllers means nothing to it, whether it holds a scenario or
// no scenario at all. It looks for this machine's controllers (Wine has
// none), and its caption says nothing of virtual ones.
TEST_F(DialogGuiTest, ShippedDialogTakesNoVirtualControllersFromTheEnvironment)
{
    for (const char* scenario : {"0300:TV000123,fw=1.03", "certainly not a scenario"}) {
        SCOPED_TRACE(scenario);
        HWND dialog = startAndWaitForCaption(scenario, false, "Connect TARV controller", kShippedExecutable);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(app_->findDialog([](const std::string& caption) { return caption == "Error"; }, 0), nullptr);
        EXPECT_EQ(windowText(GetDlgItem(dialog, kCurrentVersionText)), "Version: ?");
        closeAndExpectExitCode0(dialog);
    }
}

// Where the last line with text of the log lies in its client area: its top
// and its height (from the line before it), both in pixels.
struct LastLine {
    int top = 0;
    int height = 0;
    int clientHeight = 0;
    int firstVisible = 0;
};

bool findLastLine(HWND log, LastLine& last)
{
    const auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(log, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
        return LRESULT(result);
    };
    const auto lineTop = [&](LRESULT line) {
        const LRESULT at = send(EM_POSFROMCHAR, WPARAM(send(EM_LINEINDEX, WPARAM(line), 0)), 0);
        return int(short(HIWORD(at)));
    };
    LRESULT line = send(EM_GETLINECOUNT, 0, 0) - 1;
    // The text ends with a line break: the empty line after it is no line
    // of the log.
    while (line > 0 && send(EM_LINELENGTH, WPARAM(send(EM_LINEINDEX, WPARAM(line), 0)), 0) == 0)
        --line;
    if (line < 1)
        return false;
    last.top = lineTop(line);
    last.height = last.top - lineTop(line - 1);
    RECT client;
    GetClientRect(log, &client);
    last.clientHeight = client.bottom - client.top;
    last.firstVisible = int(send(EM_GETFIRSTVISIBLELINE, 0, 0));
    return last.height > 0;
}

// An expert upload of the TUSB3200, started with the mouse, whose log is
// longer than its box: when it ends, the line that says what to do next is
// whole at the bottom of the log (in the picture: the lowest text there is
// in that line and the line's colour, and clear of the box's bottom edge),
// and the keyboard focus is on the control to press next, from which Tab
// moves on. Two pictures for the guide.
TEST_F(DialogGuiTest, LastLogLineIsWholeAndTheFocusIsUsableAfterAnUpload)
{
    const struct {
        const char* name;
        const char* faults;
        const char* lastLine;
        int focused; // the control with the focus at the end
    } cases[] = {
        {"failed", ",stuck=tusb@0x100", "If that doesn't work, reconnect TARV and try again.", kUpdateButton},
        // 1.03 to 1.04 removes the audio device: the controller leaves the
        // scan, Open is enabled again and takes the focus from the log.
        {"completed after retries", ",flaky=tusb@0x100:3", "Disconnect TARV to apply changes.", kOpenButton},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        const std::string file = writeFirmware("update.bin");
        HWND dialog = startAndWaitForCaption(std::string("0300:TV000123,fw=1.03,wheel=40") + c.faults, true,
                                             "TARV Firmware Upload (S/N: TV000123)" + kVirtual);
        ASSERT_TRUE(dialog);
        HWND update = GetDlgItem(dialog, kUpdateButton);
        HWND log = GetDlgItem(dialog, kLogView);
        ASSERT_TRUE(waitFor([&] { return windowText(GetDlgItem(dialog, kSensitivityEdit)) == "40"; }, kAppearMs));
        clickButton(GetDlgItem(dialog, kStm32CheckBox));
        ASSERT_TRUE(waitFor(
            [&] { return SendMessageA(GetDlgItem(dialog, kStm32CheckBox), BM_GETCHECK, 0, 0) == BST_UNCHECKED; },
            kAppearMs));
        ASSERT_TRUE(chooseInOpenDialog(*app_, dialog, file));
        ASSERT_TRUE(waitFor([&] { return IsWindowEnabled(update) != FALSE; }, kAppearMs));

        clickButton(update);
        ASSERT_TRUE(waitFor([&] { return windowText(log).find(c.lastLine) != std::string::npos; }, kUploadMs))
            << windowText(log);
        HWND expected = GetDlgItem(dialog, c.focused);
        EXPECT_TRUE(waitFor([&] { return focusedWindow(dialog) == expected; }, kAppearMs))
            << "focus on " << focusedWindow(dialog) << " (" << windowText(focusedWindow(dialog)) << ")";
        EXPECT_TRUE(IsWindowEnabled(expected));

        // The last line, whole and at the bottom of a log that is longer
        // than its box.
        LastLine last;
        ASSERT_TRUE(findLastLine(log, last));
        EXPECT_GT(last.firstVisible, 0) << "the log fits its box: nothing to scroll";
        EXPECT_GE(last.top, 0) << "the last line starts above the box";
        EXPECT_LE(last.top + last.height, last.clientHeight)
            << "the last line ends " << last.top + last.height - last.clientHeight << " pixels below the box";
        // Below it at most the empty line that follows the final line break.
        EXPECT_GT(last.top + 3 * last.height, last.clientHeight) << "the last line is not at the bottom";

        // The same in the picture: the lowest text pixels of the log's client
        // area are the last line's (green, as every "what next" line is) and
        // end above the box's bottom edge.
        Picture picture;
        ASSERT_TRUE(takeWindowPicture(log, picture));
        RECT client, window;
        GetClientRect(log, &client);
        MapWindowPoints(log, nullptr, reinterpret_cast<POINT*>(&client), 2);
        GetWindowRect(log, &window);
        const int left = client.left - window.left, top = client.top - window.top;
        const int width = client.right - client.left, height = client.bottom - client.top;
        const COLORREF background = picture.at(left + width - 2, top + 1);
        int inkBottom = -1;
        bool green = false;
        for (int y = height - 1; y >= 0 && inkBottom < 0; --y)
            for (int x = 0; x < width - GetSystemMetrics(SM_CXVSCROLL); ++x) {
                const COLORREF pixel = picture.at(left + x, top + y);
                if (pixel == background)
                    continue;
                inkBottom = y;
                green = green || (GetGValue(pixel) > GetRValue(pixel) + 40 && GetGValue(pixel) > GetBValue(pixel) + 40);
            }
        EXPECT_GE(inkBottom, last.top) << "the lowest text in the picture is above the last line";
        EXPECT_LT(inkBottom, height - 1) << "text runs into the box's bottom edge";
        EXPECT_TRUE(green) << "the lowest text is not the green last line";
        EXPECT_TRUE(saveWindowPicture(dialog, kPictureDirectory + "\\dialog-expert-" +
                                                  (c.focused == kUpdateButton ? "failed" : "completed") + ".bmp"));

        // The keyboard works: Tab moves the focus on to another control
        // that takes keys.
        HWND before = focusedWindow(dialog);
        PostMessageA(before, WM_KEYDOWN, VK_TAB, 0);
        PostMessageA(before, WM_KEYUP, VK_TAB, 0);
        EXPECT_TRUE(waitFor([&] { return focusedWindow(dialog) != before && focusedWindow(dialog) != nullptr; },
                            kAppearMs));
        EXPECT_TRUE(IsWindowEnabled(focusedWindow(dialog)));
        closeAndExpectExitCode0(dialog);
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace tarv::testing::gui
