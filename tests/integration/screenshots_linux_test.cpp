// Screenshots on Linux: X on a private Xvfb that the test starts; an empty ps first on PATH.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "support/process_inspection.hpp"

#include "capture/x11/xcb_library.hpp"
#include "integration/screenshots_fixture.hpp"

namespace kavro::test {

namespace fs = std::filesystem;

const ScreenshotPlatform kScreenshotPlatform = {
    true, "simulator", ps_listing_nothing,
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
                          {"text", "Pressed 1 key: down (100ms each, 0ms apart)\nWhat changed on the screen is not known: " +
                                       no_display + "\n\nNo screenshot: " + no_display}}})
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

// The windows found are used again while nothing on the desktop changes: a larger window of the
// simulator's that is shown between two screenshots is the one the second captures, and once it
// is hidden the simulator's own again; one whose owner is named only after it is shown is found
// within a second or so.
TEST_F(Screenshots, AWindowShownBetweenScreenshotsIsSeen) {
  McpClient client = start();
  start_simulator(client);
  const auto captured_from = [&] {
    const std::string text = client.call("take_screenshot", {{"max_width", 64}})["content"][0].value("text", "");
    const std::size_t at = text.find("scaled from ");
    return at == std::string::npos ? text : text.substr(at + 12, text.find(',', at) - at - 12);
  };
  const Xcb* x = load_xcb();
  const auto connect = [&] {
    xcb_connection_t* c = x->xcb_connect(display.name().c_str(), nullptr);
    EXPECT_FALSE(x->xcb_connection_has_error(c));
    return c;
  };
  xcb_connection_t* c = connect();
  auto* pid_atom = x->xcb_intern_atom_reply(c, x->xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
  ASSERT_TRUE(pid_atom);
  // What was asked is done once the display answers.
  const auto done = [&](xcb_connection_t* on) { std::free(x->xcb_get_input_focus_reply(on, x->xcb_get_input_focus(on), nullptr)); };
  const auto name_owner = [&](xcb_connection_t* on, xcb_window_t window) {
    const auto pid = static_cast<std::uint32_t>(simulators.back());
    x->xcb_change_property(on, XCB_PROP_MODE_REPLACE, window, pid_atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  };
  const auto show = [&](xcb_connection_t* on, int width, bool named) {
    xcb_screen_t* screen = x->xcb_setup_roots_iterator(x->xcb_get_setup(on)).data;
    const xcb_window_t window = x->xcb_generate_id(on);
    const std::uint32_t grey[] = {0x808080};
    x->xcb_create_window(on, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<std::uint16_t>(width), 1200, 0,
                         XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, grey);
    if (named) name_owner(on, window);
    x->xcb_map_window(on, window);
    done(on);
    return window;
  };
  ASSERT_EQ(captured_from(), "2160x1080");
  xcb_connection_t* shown_by = connect();
  show(shown_by, 2400, true);
  EXPECT_EQ(captured_from(), "2400x1200");
  x->xcb_disconnect(shown_by);  // (its window goes with it)
  EXPECT_TRUE(wait_until([&] { return captured_from() == "2160x1080"; }));
  const xcb_window_t unnamed = show(c, 2600, false);
  EXPECT_EQ(captured_from(), "2160x1080");
  name_owner(c, unnamed);
  done(c);
  const auto named_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return captured_from() == "2600x1200"; }));
  EXPECT_LT(std::chrono::steady_clock::now() - named_at, std::chrono::seconds(3));
  std::free(pid_atom);
  x->xcb_disconnect(c);
}

// The display reports the desktop's changes to the server only while pictures come: one left
// alone is sent none (the display would keep them for it, however many windows moved meanwhile),
// and its next picture asks for them again.
TEST_F(Screenshots, AServerLeftAloneIsToldNothingOfTheDesktop) {
  McpClient client = start();
  start_simulator(client);
  const Xcb* x = load_xcb();
  xcb_connection_t* c = x->xcb_connect(display.name().c_str(), nullptr);
  ASSERT_FALSE(x->xcb_connection_has_error(c));
  const xcb_window_t root = x->xcb_setup_roots_iterator(x->xcb_get_setup(c)).data->root;
  const auto told = [&] {  // whether any client (only the server here) hears of the desktop's changes
    auto* attributes = x->xcb_get_window_attributes_reply(c, x->xcb_get_window_attributes(c, root), nullptr);
    const bool any = attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    std::free(attributes);
    return any;
  };
  const auto screenshot = [&] { return client.call("take_screenshot", {{"max_width", 64}})["content"].size(); };
  ASSERT_EQ(screenshot(), 2u);
  EXPECT_TRUE(told());
  EXPECT_TRUE(wait_until([&] { return !told(); }));
  ASSERT_EQ(screenshot(), 2u);
  EXPECT_TRUE(told());
  x->xcb_disconnect(c);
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

// The test's own look at the process's top-level window, read whole through the socket (the
// way the server's first capture reads it, apart from the server): its id and its pixels.
struct Seen {
  xcb_window_t id = 0;
  Decoded pixels;
};
Seen seen_window(const std::string& display, long long pid) {
  const Xcb* x = load_xcb();
  Seen seen;
  xcb_connection_t* c = x->xcb_connect(display.c_str(), nullptr);
  if (x->xcb_connection_has_error(c)) {
    x->xcb_disconnect(c);
    return seen;
  }
  auto* atom = x->xcb_intern_atom_reply(c, x->xcb_intern_atom(c, 1, 11, "_NET_WM_PID"), nullptr);
  const xcb_window_t root = x->xcb_setup_roots_iterator(x->xcb_get_setup(c)).data->root;
  auto* tree = x->xcb_query_tree_reply(c, x->xcb_query_tree(c, root), nullptr);
  const xcb_window_t* children = tree ? x->xcb_query_tree_children(tree) : nullptr;
  int largest = 0;
  for (int i = 0; tree && atom && i < x->xcb_query_tree_children_length(tree); ++i) {
    auto* property = x->xcb_get_property_reply(
        c, x->xcb_get_property(c, 0, children[i], atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool owned = property && x->xcb_get_property_value_length(property) == 4 &&
                       *static_cast<const std::uint32_t*>(x->xcb_get_property_value(property)) == pid;
    std::free(property);
    auto* geometry = owned ? x->xcb_get_geometry_reply(c, x->xcb_get_geometry(c, children[i]), nullptr) : nullptr;
    if (geometry && geometry->width * geometry->height > largest) {
      largest = geometry->width * geometry->height;
      seen.id = children[i];
      seen.pixels.width = geometry->width;
      seen.pixels.height = geometry->height;
    }
    std::free(geometry);
  }
  if (seen.id) {
    auto* image = x->xcb_get_image_reply(
        c, x->xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, seen.id, 0, 0, static_cast<std::uint16_t>(seen.pixels.width),
                            static_cast<std::uint16_t>(seen.pixels.height), ~0u), nullptr);
    if (image) {
      const std::uint8_t* bgrx = x->xcb_get_image_data(image);
      const std::size_t count = static_cast<std::size_t>(seen.pixels.width) * static_cast<std::size_t>(seen.pixels.height);
      seen.pixels.rgb.resize(count * 3);
      std::uint8_t* rgb = seen.pixels.rgb.data();
      for (std::size_t i = 0; i < count; ++i) {
        rgb[i * 3] = bgrx[i * 4 + 2];
        rgb[i * 3 + 1] = bgrx[i * 4 + 1];
        rgb[i * 3 + 2] = bgrx[i * 4];
      }
    }
    std::free(image);
  }
  std::free(tree);
  std::free(atom);
  x->xcb_disconnect(c);
  return seen;
}

// The pixels that differ between two pictures of the same size (all of them when the sizes differ).
std::size_t differing(const Decoded& a, const Decoded& b) {
  if (a.width != b.width || a.height != b.height) return std::max(a.rgb.size(), b.rgb.size()) / 3;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3)
    count += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return count;
}

// The end of a log (what a failure shows of the server's).
std::string tail(const std::string& log) { return log.substr(log.size() > 3000 ? log.size() - 3000 : 0); }

// The pid in a start_simulator answer.
long long started_pid(const std::string& text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(R"(Process ID: (\d+))")) ? std::stoll(m[1]) : 0;
}

// A simulator restarted by the server is seen anew, whether its new window got the old one's id
// (the display gives the freed id to the next client) or another (another client took it first):
// the picture is the new simulator's home screen, a still wait is no shortcut, and what the server
// keeps does not grow with the restarts.
TEST_F(Screenshots, ARestartedSimulatorIsSeenAnew) {
  McpClient client = start();
  start_simulator(client);
  const double scale = 1280.0 / 2160;
  long idle = 0;
  // (Under the sanitizers, which measure no memory, four rounds show both ways of the ids.)
  for (int restart = 0; restart < (kSanitized ? 4 : 10); ++restart) {
    const long long pid = simulators.back();
    const xcb_window_t window = seen_window(display.name(), pid).id;
    json moved = client.call("press_keys", {{"keys", {"right", "right", "down"}}, {"delay_ms", 0}, {"screenshot", true},
                                            {"settle_ms", 200}});
    ASSERT_EQ(moved["content"].size(), 3u) << moved.dump().substr(0, 300);
    // (A picture may catch the stub between the two halves of a redraw on a busy machine: the
    // screen it settles on is the one that counts, and a window whose changes went unseen stays
    // on the home screen's focus.)
    json shot;
    EXPECT_TRUE(focus_on(picture(moved["content"][2]), 2, 1, scale) || wait_until([&] {
                  shot = client.call("take_screenshot", {{"wait_until_still", true}});
                  return shot["content"].size() == 2 && focus_on(picture(shot["content"][1]), 2, 1, scale);
                }, std::chrono::seconds(3)))
        << "restart " << restart << "\n" << tail(client.process.stderr_text());
    ASSERT_EQ(client.call_text("stop_simulator").rfind("✅ Kavro Web Simulator closed successfully via web request", 0), 0u);
    ASSERT_TRUE(wait_until([&] { return seen_window(display.name(), pid).id == 0; }));
    // On odd rounds another client takes the freed id first: a connection of the test's own,
    // once the display has freed the old simulator's (its ids come first to the next client).
    // (Connections are held while they get other ids: the display gives the lowest free ones
    // first, and one that a client left a moment ago may come before the simulator's.)
    const Xcb* x = load_xcb();
    xcb_connection_t* other = nullptr;
    if (restart % 2 == 1) {
      std::vector<xcb_connection_t*> held;
      const auto release = [&] {
        for (xcb_connection_t* c : held) x->xcb_disconnect(c);
        held.clear();
      };
      ASSERT_TRUE(wait_until([&] {
        xcb_connection_t* c = x->xcb_connect(display.name().c_str(), nullptr);
        if (!x->xcb_connection_has_error(c) && x->xcb_generate_id(c) == window) return other = c, true;
        held.push_back(c);
        if (held.size() == 8) release();  // the simulator's are not free yet: again from the lowest
        return false;
      })) << "the old simulator's ids were not freed\n" << tail(client.process.stderr_text());
      release();
    }
    const std::string started = client.call_text("start_simulator", {{"wait_time", 300}});
    simulators.push_back(started_pid(started));
    ASSERT_GT(simulators.back(), 0) << started;
    ASSERT_TRUE(wait_until([&] { return seen_window(display.name(), simulators.back()).id != 0; }));
    const xcb_window_t again = seen_window(display.name(), simulators.back()).id;
    // (Under the sanitizers the display may hand the freed ids to another client first: the odd
    // rounds' way, which is tested anyway.)
    if (restart == 0 && !kSanitized) {
      EXPECT_EQ(again, window) << "the first restart gets the old window's id";
    }
    if (restart % 2 == 1) {
      EXPECT_NE(again, window) << "another client took the id";
      x->xcb_disconnect(other);
    }
    json home;
    ASSERT_TRUE(wait_until([&] {
      home = client.call("take_screenshot", {{"wait_until_still", true}});
      return home["content"].size() == 2 && focus_on(picture(home["content"][1]), 0, 0, scale);
    })) << "restart " << restart << ": " << home.dump().substr(0, 300);
    EXPECT_FALSE(focus_on(picture(home["content"][1]), 2, 1, scale));
    // (Measured from the fifth round: by then each picture worker has held a picture of its own,
    // which its heap keeps for the next; from there the server must not grow.)
    if (restart == 4) idle = rss_kb(client.process.pid());
  }
  // (One capture's shared segment, 9 MB, may or may not be held when the memory is read: a
  // picture kept per restart would be six of them.)
  EXPECT_MEMORY_BELOW(rss_kb(client.process.pid()) - idle, 12 * 1024 + kMemoryNoiseKb)
      << "one picture kept per window ever captured (9 MB a restart before)";
}

// After the first picture only what changed is read from the display and patched into the last
// one: the picture is still the window's, pixel for pixel (against the test's own whole read),
// after focus moves, an app launch and a change of size. `how`: what the server's log says of its
// way to the pixels.
void patched_pictures_are_exact(McpClient& client, long long pid, const std::string& display, const std::string& root,
                                const std::string& how) {
  const auto compare = [&](const std::string& after) {
    const json result = client.call("take_screenshot", {{"max_width", 7680}, {"wait_until_still", true}});
    ASSERT_EQ(result["content"].size(), 2u) << after << ": " << result.dump().substr(0, 300);
    const Decoded served = Screenshots::picture(result["content"][1]);
    const Seen seen = seen_window(display, pid);
    EXPECT_EQ(differing(served, seen.pixels), 0u) << after << " (" << served.width << "x" << served.height << ")";
  };
  compare("the first picture");
  for (const json& keys : {json{"right"}, json{"right", "down"}, json{"left"}, json{"down", "down", "right"}}) {
    ASSERT_EQ(client.call("press_keys", {{"keys", keys}, {"delay_ms", 0}})["content"].size(), 1u);
    compare("after " + keys.dump());
  }
  const std::string id = install_an_app(client, root);
  ASSERT_FALSE(id.empty());
  client.call_text("launch_app", {{"app_id", id}});
  compare("after a launch");
  EXPECT_EQ(client.call_text("toggle_remote_visibility"), "Remote control visibility toggled successfully");
  ASSERT_TRUE(wait_until([&] { return seen_window(display, pid).pixels.width == 1920; }));
  compare("without the remote");
  client.call_text("toggle_remote_visibility");
  ASSERT_TRUE(wait_until([&] { return seen_window(display, pid).pixels.width == 2160; }));
  compare("with the remote again");
  // New pictures at another width: what is kept for the whole window at both sizes holds a segment
  // each, and the newest pictures are still read through one.
  for (const char* key : {"right", "left", "right"})
    ASSERT_EQ(client.call("press_keys", {{"keys", {key}}, {"delay_ms", 0}, {"screenshot", true}, {"settle_ms", 100}})["content"].size(), 3u);
  const std::string log = client.process.stderr_text();
  EXPECT_NE(log.find(how), std::string::npos) << log;
  EXPECT_EQ(log.find("is held: a picture through the socket"), std::string::npos);
}

TEST_F(Screenshots, PatchedPicturesAreExactThroughSharedMemory) {
  McpClient client = start(true, {{"LOG_LEVEL", "DEBUG"}});
  start_simulator(client);
  patched_pictures_are_exact(client, simulators.back(), display.name(), root, "Damage, pictures through shared memory");
}

// A display without MIT-SHM (as a remote display is): the same pictures through the socket.
class ScreenshotsThroughTheSocket : public Screenshots {
 protected:
  ScreenshotsThroughTheSocket() : Screenshots({"-extension", "MIT-SHM"}) {}
};

TEST_F(ScreenshotsThroughTheSocket, PatchedPicturesAreExact) {
  McpClient client = start();
  start_simulator(client);
  patched_pictures_are_exact(client, simulators.back(), display.name(), root, "Damage, pictures through the socket");
}

// A display that stops answering (here: its Xvfb stopped) holds a screenshot for the bound, and
// the next ones not at all; other calls are answered meanwhile, and with its input closed the
// server ends within a bound whatever its captures are doing.
TEST_F(Screenshots, ADisplayThatDoesNotAnswerIsGivenUpOn) {
  McpClient client = start();
  start_simulator(client);
  ASSERT_EQ(client.call("take_screenshot", {{"max_width", 64}})["content"].size(), 2u);
  display.process()->signal(SIGSTOP);
  struct Resume {
    XDisplay& display;
    ~Resume() { display.process()->signal(SIGCONT); }
  } resume{display};
  for (int id : {1001, 1002, 1003})
    client.process.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                             {"params", {{"name", "take_screenshot"}, {"arguments", {{"max_width", 64 * (id - 1000)}}}}}}
                            .dump());
  EXPECT_EQ(client.request("ping")["result"], json::object()) << "answered while the screenshots wait";
  const std::string text = "The X display " + display.name() +
                           " did not answer within 2 seconds: it may be stopped or overloaded. Try again in a moment; "
                           "if it stays so, check the display the simulator runs on.";
  for (int id : {1001, 1002, 1003}) {
    const json answer = client.await_id(id, std::chrono::seconds(10));
    EXPECT_EQ(answer["result"]["content"].dump(), json::array({{{"type", "text"}, {"text", text}}}).dump()) << id;
  }
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(std::chrono::seconds(5)), 0) << "ended within 5 s of its closed input";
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
