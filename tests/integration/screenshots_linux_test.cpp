// Screenshots on Linux: X on a private Xvfb that the test starts; an empty ps first on PATH.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/xcb_library.hpp"
#include "integration/screenshots_fixture.hpp"

namespace kavro::test {

namespace fs = std::filesystem;

const ScreenshotPlatform kScreenshotPlatform = {
    true, "simulator",
    [](const std::string& root) {
      fs::create_directories(root + "/bin");
      std::ofstream(root + "/bin/ps") << "#!/bin/sh\n";
      fs::permissions(root + "/bin/ps", fs::perms::owner_all);
      return std::map<std::string, std::string>{{"PATH", root + "/bin:" + std::string(std::getenv("PATH"))}};
    },
    [](long long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }};

namespace {

// Without a display the server says what to set; keys pressed with a screenshot say both.
TEST_F(Screenshots, WithoutADisplayTheTextSaysWhatToSet) {
  McpClient client = start(false);
  start_simulator(client, false);
  const std::string no_display =
      "No X display: DISPLAY is not set. Start the server with DISPLAY set to the display the simulator runs on "
      "(for example :0).";
  json result = client.call("take_screenshot");
  EXPECT_EQ(result["content"].dump(), json::array({{{"type", "text"}, {"text", no_display}}}).dump());
  EXPECT_EQ(result["isError"], true);
  result = client.call("press_keys", {{"keys", {"down"}}, {"delay_ms", 0}, {"screenshot", true}, {"settle_ms", 0}});
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"},
                          {"text", "Pressed 1 key: down (100ms each, 0ms apart)\n\nNo screenshot: " + no_display}}})
                .dump());
  EXPECT_EQ(result["isError"], true);
}

// A simulator that the process search finds (not one start_simulator started) but that shows no
// window gets the text that says so.
TEST_F(Screenshots, ASimulatorWithoutAWindowIsNamed) {
  ChildProcess windowless("/bin/sleep", {.args = {"30"}});
  McpClient client = start();
  std::ofstream(root + "/bin/ps") << "#!/bin/sh\necho '  " << windowless.pid() << " simulator /x/simulator'\n";
  const json result = client.call("take_screenshot");
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"},
                          {"text", "The simulator (process " + std::to_string(windowless.pid()) +
                                       ") has no window on the X display " + display.name() +
                                       ". If it has just started, wait a moment and try again; otherwise check "
                                       "that the simulator and the server use the same display."}}})
                .dump());
  EXPECT_EQ(result["isError"], true);
  windowless.signal(SIGKILL);
}

// Through Composite, a window that another one covers still captures whole.
TEST_F(Screenshots, ACoveredWindowCapturesWhole) {
  McpClient client = start();
  start_simulator(client);  // its screenshots redirected the window already
  const Xcb* x = load_xcb();
  ASSERT_TRUE(x);
  xcb_connection_t* c = x->xcb_connect(display.name().c_str(), nullptr);
  ASSERT_FALSE(x->xcb_connection_has_error(c));
  xcb_screen_t* screen = x->xcb_setup_roots_iterator(x->xcb_get_setup(c)).data;
  const xcb_window_t cover = x->xcb_generate_id(c);
  const std::uint32_t magenta[] = {0xFF00FF};
  x->xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, 700, 500, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                       screen->root_visual, XCB_CW_BACK_PIXEL, magenta);
  x->xcb_map_window(c, cover);
  x->xcb_flush(c);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const json result = client.call("take_screenshot", {{"max_width", 4000}});
  x->xcb_disconnect(c);
  ASSERT_EQ(result["content"].size(), 2u) << result.dump().substr(0, 300);
  const Decoded whole = picture(result["content"][1]);
  EXPECT_TRUE(focus_on(whole, 0, 0, 1.0)) << "the covered focus ring is in the picture";
  EXPECT_NE(whole.at(300, 300), (std::array<int, 3>{255, 0, 255})) << "the cover is not";
}

// A symbolic link is never written through, whether its target exists or not.
TEST_F(Screenshots, SaveToNeverFollowsALink) {
  McpClient client = start();
  start_simulator(client);
  std::ofstream(root + "/kept.png") << "kept";
  fs::create_symlink(root + "/kept.png", root + "/to-kept.png");
  fs::create_symlink(root + "/nowhere.png", root + "/to-nowhere.png");
  for (const char* link : {"/to-kept.png", "/to-nowhere.png"}) {
    const json result = client.call("take_screenshot", {{"save_to", root + link}});
    EXPECT_EQ(result["content"][0]["text"], "save_to names something that exists already: " + root + link +
                                                ". A screenshot is saved to a new file only: choose a name that is not taken.");
    EXPECT_EQ(result["isError"], true);
  }
  EXPECT_EQ(read_file(root + "/kept.png"), "kept");
  EXPECT_FALSE(fs::exists(root + "/nowhere.png"));
}

// The live view asks for frames many times a second: the simulator that the process search found
// is kept while it runs, and searched for again once it has ended.
TEST_F(Screenshots, TheSimulatorFoundIsKeptWhileItRuns) {
  ChildProcess simulator(kStubBinary, {.args = {"--port", "0", "--window"}, .env = {{"DISPLAY", display.name()}}});
  McpClient client = start();
  std::ofstream(root + "/bin/ps") << "#!/bin/sh\necho ran >> '" << root << "/searches'\necho '  " << simulator.pid()
                                  << " simulator /x/simulator'\n";
  json first;
  ASSERT_TRUE(wait_until([&] {
    first = client.call("take_screenshot", {{"max_width", 16}});
    return first["content"].size() == 2;
  })) << first.dump();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(client.call("take_screenshot", {{"max_width", 16}})["content"].size(), 2u);
  EXPECT_EQ(read_file(root + "/searches"), "ran\n");
  simulator.signal(SIGKILL);
  simulator.wait();
  EXPECT_EQ(client.call("take_screenshot", {{"max_width", 16}})["isError"], true);
  EXPECT_EQ(read_file(root + "/searches"), "ran\nran\n");
}

// A name the file system cannot hold is refused with the system's reason, before any capture.
TEST_F(Screenshots, ANameTooLongSaysSo) {
  McpClient client = start();
  const std::string file = root + "/" + std::string(300, 'n') + ".png";
  const json result = client.call("take_screenshot", {{"save_to", file}});
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"}, {"text", "save_to cannot be used: " + file + ": File name too long."}}}).dump());
  EXPECT_EQ(result["isError"], true);
}

// A screenshot that cannot be written whole (here: past the file size limit the server runs
// under) leaves no partial file behind.
TEST_F(Screenshots, APartlyWrittenScreenshotIsRemoved) {
  server = root + "/limited-server";
  std::ofstream(server) << "#!/bin/sh\ntrap '' XFSZ\nulimit -f 8\nexec '" << McpClient::server_binary() << "' \"$@\"\n";
  fs::permissions(server, fs::perms::owner_all);
  McpClient client = start();
  start_simulator(client);
  const std::string file = root + "/large.png";  // unscaled, some 10 KB: more than 4 KB may be written
  const json result = client.call("take_screenshot", {{"save_to", file}, {"max_width", 4000}});
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"}, {"text", "Cannot write the screenshot to " + file +
                                                         ": check that the folder is writable."}}})
                .dump());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(client.call("take_screenshot", {{"save_to", root + "/small.png"}, {"max_width", 16}}).count("isError"), 0u)
      << "a smaller one still fits";
}

// Whether a client of the display owns the selection (a compositing manager owns _NET_WM_CM_S0).
bool selection_owned(const std::string& display, const char* name) {
  const Xcb* x = load_xcb();
  xcb_connection_t* c = x->xcb_connect(display.c_str(), nullptr);
  bool owned = false;
  if (!x->xcb_connection_has_error(c)) {
    auto* atom = x->xcb_intern_atom_reply(c, x->xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      auto* owner = x->xcb_get_selection_owner_reply(c, x->xcb_get_selection_owner(c, atom->atom), nullptr);
      owned = owner && owner->owner != XCB_WINDOW_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  x->xcb_disconnect(c);
  return owned;
}

// Under a reparenting window manager (openbox), alone and with a compositing manager (picom),
// the picture is the simulator's own window: not the frame's title bar and borders around it.
TEST_F(Screenshots, AWindowManagersFrameIsLeftOut) {
  ASSERT_TRUE(load_xcb());
  const ChildProcess::Options on_display{.env = {{"DISPLAY", display.name()}}};
  // openbox runs its --startup command once it manages windows (one mapped before may be left
  // unmanaged).
  const std::string started = root + "/openbox-started";
  ChildProcess::Options managing = on_display;
  managing.args = {"--startup", "touch " + started};
  ChildProcess manager("/usr/bin/openbox", managing);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(started); })) << manager.stderr_text();
  McpClient client = start();
  start_simulator(client);
  const auto only_the_window = [&](const std::string& how) {
    const json result = client.call("take_screenshot", {{"max_width", 4000}});
    ASSERT_EQ(result["content"].size(), 2u) << how << ": " << result.dump().substr(0, 300);
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find(": 2160x1080 PNG, not scaled, "), std::string::npos)
        << how << ": " << result["content"][0]["text"];
    const Decoded whole = picture(result["content"][1]);
    EXPECT_EQ(whole.at(0, 0), (std::array<int, 3>{16, 24, 48})) << how << ": the screen's own corner";
    EXPECT_TRUE(focus_on(whole, 0, 0, 1.0)) << how;
    EXPECT_EQ(whole.at(2159, 1079), (std::array<int, 3>{32, 32, 32})) << how << ": the remote's corner";
  };
  only_the_window("openbox");
  ChildProcess::Options compositing = on_display;
  compositing.args = {"--backend", "xrender"};
  ChildProcess compositor("/usr/bin/picom", compositing);
  ASSERT_TRUE(wait_until([&] { return selection_owned(display.name(), "_NET_WM_CM_S0"); })) << compositor.stderr_text();
  only_the_window("openbox with picom");
}

}  // namespace
}  // namespace kavro::test
