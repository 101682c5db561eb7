// The stub simulator's state and REST routes.
#include <array>
#include <boost/url/pct_string_view.hpp>
#include <chrono>
#include <filesystem>

#include <utility>

#include "stub_drawing.hpp"
#include "stub_simulator.hpp"
#include "text/letter_case.hpp"
#include "text/time_text.hpp"
#include "validation/vocabularies.hpp"

namespace kavro::stub {

namespace {

// Keeps the simulated TV behind one mutex and turns a method, a path and a body into an Answer.
// handle() decides in a fixed order: paths under /__stub/ go to control(), then a matching script
// answers, and only then is the body checked and passed to route(). Installs and uninstalls wait
// in a list that apply_pending() merges into the apps before the built-in routes or the screen
// read them, so no timer is needed. The public methods take the mutex and the private helpers rely
// on it being held; it is not recursive, so a helper must not call a public method that locks.
struct RemoteType {
  const char* key;
  const char* name;
  const char* description;
};
// The position in this array is the id that clients see and the value of remote_type_, so
// reordering the entries changes the answers and the type a reset selects.
constexpr std::array<RemoteType, 4> kRemoteTypes = {{
    {"basic", "Basic Remote", "Standard TV remote with essential buttons"},
    {"smart2016", "Smart Remote 2016", "Advanced smart remote with touchpad"},
    {"smartsignage", "Smart Signage Remote", "Remote for digital signage applications"},
    {"hotel", "Hotel Remote", "Simplified remote for hotel TV environments"},
}};

// Key codes as a TV platform reports them to web apps.
int key_code(std::string_view key) {
  // Built once, on the first call; the views point at string literals, so they stay valid. A key
  // that is not listed and is not a digit gets 0.
  static const std::map<std::string_view, int> codes = {
      {"power", 409},     {"source", 10072},  {"minus", 189},      {"prech", 10190},
      {"volumeup", 447},  {"volumedown", 448}, {"mute", 449},      {"channelup", 427},
      {"channeldown", 428}, {"chlist", 10073}, {"menu", 18},       {"search", 10225},
      {"back", 10009},    {"home", 10071},    {"tools", 10135},    {"info", 457},
      {"exit", 10182},    {"up", 38},         {"left", 37},        {"enter", 13},
      {"right", 39},      {"down", 40},       {"red", 403},        {"green", 404},
      {"yellow", 405},    {"cyan", 406},      {"rewind", 412},     {"ff", 417},
      {"record", 416},    {"play", 415},      {"pause", 19},       {"stop", 413},
      {"rewind_", 10232}, {"ff_", 10233}};
  // Digits are computed from the character codes: "5" gives 48 + 5 = 53.
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return 48 + (key[0] - '0');
  auto it = codes.find(key);
  return it == codes.end() ? 0 : it->second;
}

std::string key_id(std::string_view key) { return "KEY_" + to_upper(key); }

// Whole seconds, in UTC.
std::string now_iso() {
  return iso_timestamp(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), TimeZone::Utc) +
         "Z";
}

Answer ok(json body) { return {200, std::string("application/json"), body.dump(), {}, false, false}; }
// For errors told by the HTTP status. The app routes also report some failures through ok(), as
// status 200 with "success" false and an "error" text.
Answer fail(int status, const std::string& message) {
  return {status, std::string("application/json"),
          json{{"success", false}, {"message", message}}.dump(), {}, false, false};
}

// Derives the id from the file's name: "/tmp/My App-2.wgt" gives "com.kavro.myapp2". A path ending
// in a slash has an empty filename, so "/work/demo/" uses its parent's name, "demo". Paths with
// the same stem share an id, and installing the second replaces the first.
std::string app_id_for(const std::filesystem::path& path) {
  std::string stem = path.filename().empty() ? path.parent_path().filename().stem().string()
                                             : path.stem().string();
  std::string id = "com.kavro.";
  for (char c : to_lower(stem))
    if (std::isalnum(static_cast<unsigned char>(c))) id += c;
  // A name without a letter or digit that isalnum accepts would leave the bare prefix, so it gets
  // a fixed id.
  return id == "com.kavro." ? "com.kavro.app" : id;
}

}  // namespace

json RecordedRequest::to_json() const {
  json h = json::object();
  // A header sent more than once keeps its last value here, because the names become object keys.
  for (const auto& [k, v] : headers) h[k] = v;
  return {{"method", method}, {"target", target}, {"headers", h},
          {"body", body ? json(*body) : json(nullptr)}};
}

StubState::StubState() { reset_state(); }

std::chrono::milliseconds StubState::take_window_hang() {
  std::lock_guard lock(mutex_);
  // Reads and clears under one lock, so a requested hang is handed out once even if two threads
  // ask.
  return std::exchange(window_hang_, std::chrono::milliseconds(0));
}

StubScreen StubState::screen() {
  std::lock_guard lock(mutex_);
  apply_pending();
  return screen_now();
}

StubScreen StubState::screen_now() const {
  // Relies on the "width*height" form, which holds because only reset_state() and the checked
  // resolution route set it.
  const auto star = resolution_.find('*');
  StubScreen screen;
  screen.width = std::stoi(resolution_.substr(0, star));
  screen.height = std::stoi(resolution_.substr(star + 1));
  // Portrait turns 1920 by 1080 into 1080 by 1920; the scale is passed on separately and not
  // applied here.
  if (orientation_ == "portrait") std::swap(screen.width, screen.height);
  screen.scale = scale_;
  screen.remote_visible = remote_visible_;
  screen.focus_column = focus_.column;
  screen.focus_row = focus_.row;
  // Apps must come first and in list order: pressing enter uses the tile's number as an index into
  // apps_.
  for (const App& a : apps_) screen.tiles.push_back(a.name);
  for (const char* name : kFixedTiles) screen.tiles.emplace_back(name);
  // Cuts the list to the 4 * 3 = 12 tiles of the grid. With two apps installed there are 14
  // labels, so "Radio" and "Store" drop off the end.
  screen.tiles.resize(kTileColumns * kTileRows);
  screen.launched_app = launched_;
  for (const App& a : apps_)
    if (a.id == launched_) screen.launched_name = a.name;
  screen.launched_at = launched_at_;
  screen.noise = noise_;
  return screen;
}

// Takes no lock, as its callers hold it or, in the constructor, nobody else has the object yet. It
// resets the device only: scripts, recorded requests and the delay are left to the callers, and
// the base URL stays because the server's address has not changed.
void StubState::reset_state() {
  orientation_ = "landscape";
  scale_ = 1.0;
  scale_value_ = 1.0;
  resolution_ = "1920*1080";
  fullscreen_ = ontop_ = minimized_ = devtools_ = false;
  remote_visible_ = true;
  remote_type_ = 0;
  focus_ = {0, 0};
  launched_.clear();
  noise_ = false;
  apps_.clear();
  pending_.clear();
}

void StubState::set_base_url(std::string url) {
  std::lock_guard lock(mutex_);
  base_url_ = std::move(url);
}

void StubState::script(const std::string& method, const std::string& path, Scripted answer) {
  std::lock_guard lock(mutex_);
  // A second script for the same method and path replaces the first, including its remaining
  // count.
  scripts_[{method, path}] = std::move(answer);
}

void StubState::reset() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  requests_.clear();
  delay_ = {};
  reset_state();
}

void StubState::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::vector<RecordedRequest> StubState::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can go through it while new requests are being recorded.
  return requests_;
}

void StubState::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  // The test controls are left out, so asking for the list does not add to it.
  if (request.target.rfind("/__stub/", 0) != 0) requests_.push_back(std::move(request));
}

Answer StubState::handle(const std::string& method, const std::string& target, const std::string& body,
                         bool has_body) {
  std::lock_guard lock(mutex_);
  // The query is cut off before matching: "/app/list?x=1" finds the script and the route for
  // "/app/list". Without a question mark the whole target is the path.
  const std::string path = target.substr(0, target.find('?'));
  // Checked before the scripts, so no script can replace a control and block the reset.
  if (path.rfind("/__stub/", 0) == 0) {
    json parsed = json::parse(body, nullptr, false);
    // A body that does not parse, such as the empty one of a GET, becomes an empty object, and the
    // controls fall back to their defaults.
    return control(method, path, parsed.is_discarded() ? json::object() : parsed);
  }
  if (auto it = scripts_.find({method, path}); it != scripts_.end()) {
    // Copied first, because the entry may be erased on the next line. With times 2 the first
    // request lowers it to 1, the second to 0 and removes the script, and the third gets the
    // stub's own answer; -1 is never counted down.
    Scripted s = it->second;
    if (s.times > 0 && --it->second.times == 0) scripts_.erase(it);
    // The delays add up: a script's 200 ms with a general delay of 100 ms makes 300 ms. The body
    // has not been parsed at this point, so a script answers malformed requests as well.
    return {s.status, s.content_type, s.body, s.delay + delay_, s.drop, false};
  }
  // Parsing without exceptions yields a discarded value on bad input. A request without a body
  // counts as {}, while a valid array or number is refused like broken JSON.
  json parsed = has_body ? json::parse(body, nullptr, false) : json::object();
  if (parsed.is_discarded() || !parsed.is_object())
    return fail(400, "Request body must be a JSON object");
  // Must run before route(), so that a job which has come due shows in this very answer.
  apply_pending();
  Answer answer = route(method, path, parsed);
  answer.delay += delay_;
  return answer;
}

// Test controls: POST /__stub/script, POST /__stub/reset, POST /__stub/delay, GET /__stub/requests,
// POST /__stub/window_hang, POST /__stub/noise ({"on": true}: the screen shows noise), and
// GET /__stub/screen: what the window shows now, where each label is drawn (in the window's
// pixels) and which tile has the focus.
Answer StubState::control(const std::string& method, const std::string& path, const json& body) {
  if (method == "POST" && path == "/__stub/script") {
    Scripted s;
    s.status = body.value("status", 200);
    // Leaving content_type out keeps the JSON default, while an explicit null makes the server
    // send no such header.
    if (body.contains("content_type"))
      s.content_type = body["content_type"].is_null() ? std::nullopt
                                                      : std::optional(body["content_type"].get<std::string>());
    // A string is used as it stands, which allows a body that is not valid JSON; other values are
    // written out as JSON.
    if (body.contains("body")) s.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
    if (body.contains("body_hex")) {
      s.body.clear();
      const std::string hex = body["body_hex"];
      // Each pair of hex digits becomes one byte, so "4869" gives "Hi". This replaces what "body"
      // set and allows bytes that a JSON string cannot carry; an odd last digit is ignored.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) s.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    s.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
    s.drop = body.value("drop", false);
    s.times = body.value("times", -1);
    scripts_[{body.value("method", "GET"), body.value("path", "/")}] = s;
    return ok({{"success", true}});
  }
  if (method == "POST" && path == "/__stub/reset") {
    // Repeats the steps of reset() because calling it would lock the mutex that handle() already
    // holds.
    scripts_.clear();
    requests_.clear();
    delay_ = {};
    reset_state();
    return ok({{"success", true}});
  }
  if (method == "POST" && path == "/__stub/delay") {
    delay_ = std::chrono::milliseconds(body.value("ms", 0));
    return ok({{"success", true}});
  }
  if (method == "POST" && path == "/__stub/window_hang") {
    window_hang_ = std::chrono::milliseconds(body.value("ms", 0));
    return ok({{"success", true}});
  }
  if (method == "POST" && path == "/__stub/noise") {
    noise_ = body.value("on", false);
    return ok({{"success", true}});
  }
  if (method == "GET" && path == "/__stub/screen") {
    // handle() sends the controls off before it applies pending jobs, so this one has to do it for
    // itself.
    apply_pending();
    const StubScreen screen = screen_now();
    const StubPicture layout = screen_layout(screen);
    const auto box = [](int x, int y, int width, int height) {
      return json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
    };
    json labels = json::array();
    for (const DrawnLabel& l : layout.labels)
      labels.push_back({{"text", l.text}, {"kind", l.kind}, {"focused", l.focused}, {"box", box(l.x, l.y, l.width, l.height)}});
    // Tiles are numbered row by row: row 1, column 2 is 1 * 4 + 2 = 6. The focus stays inside the
    // grid, so the number is always below the 12 labels.
    const std::size_t focused = static_cast<std::size_t>(focus_.row * kTileColumns + focus_.column);
    return ok({{"width", layout.width},
               {"height", layout.height},
               {"focus", {{"column", focus_.column}, {"row", focus_.row}, {"label", screen.tiles[focused]},
                          {"box", box(layout.focus.x, layout.focus.y, layout.focus.width, layout.focus.height)}}},
               {"launched", launched_.empty() ? json(nullptr) : json(launched_)},
               {"labels", std::move(labels)}});
  }
  if (method == "GET" && path == "/__stub/requests") {
    json list = json::array();
    for (const auto& r : requests_) list.push_back(r.to_json());
    return ok({{"requests", list}});
  }
  return fail(404, "Unknown stub control: " + path);
}

// Carries out the jobs that have come due, in the order they were requested, and leaves the others
// waiting.
void StubState::apply_pending() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    // Done for installs too: installing an id again replaces the app instead of listing it twice,
    // and moves it to the end of the list and so to another tile.
    std::erase_if(apps_, [&](const App& a) { return a.id == it->app.id; });
    if (it->install) apps_.push_back(it->app);
    // erase() returns the following element, which is why only the branch for waiting jobs
    // advances the iterator.
    it = pending_.erase(it);
  }
}

json StubState::app_json(std::size_t i) const {
  const App& a = apps_[i];
  return {{"id", a.id}, {"name", a.name}, {"version", a.version}, {"type", a.type},
          {"install_date", a.install_date}, {"path", a.path}};
}

Answer StubState::route(const std::string& method, const std::string& path, const json& body) {
  // A missing member and one that is not a string both give nothing, so the routes treat them
  // alike.
  auto text_member = [&](const char* name) -> std::optional<std::string> {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  if (method == "GET" && path == "/status")
    return ok({{"success", true}, {"status", "running"},
               {"simulator", "Kavro TV Web Simulator (stub) 1.0"}, {"timestamp", now_iso()}});

  if (method == "POST" && path == "/remote/press") {
    auto key = text_member("key");
    if (!key || !is_supported_remote_key(*key)) return fail(400, "Unknown key: " + key.value_or(""));
    // The arrows move the focus across the home screen's tiles, stopping at its edges.
    if (*key == "left" && focus_.column > 0) --focus_.column;
    // At column 3 the test 3 + 1 < 4 fails and the focus stays where it is; the rows work the same
    // way.
    if (*key == "right" && focus_.column + 1 < kTileColumns) ++focus_.column;
    if (*key == "up" && focus_.row > 0) --focus_.row;
    if (*key == "down" && focus_.row + 1 < kTileRows) ++focus_.row;
    // Enter on the home screen launches the focused tile's app; back, home and exit come back.
    const std::size_t tile = static_cast<std::size_t>(focus_.row * kTileColumns + focus_.column);
    // Only tiles backed by an app launch: with two apps these are tiles 0 and 1, and enter on a
    // fixed label changes nothing. While an app is up, enter does not restart its animation.
    if (*key == "enter" && launched_.empty() && tile < apps_.size()) {
      launched_ = apps_[tile].id;
      launched_at_ = std::chrono::steady_clock::now();
    }
    if (*key == "back" || *key == "home" || *key == "exit") launched_.clear();
    // The duration is echoed in whatever form it was sent, or as 100; the answer does not wait for
    // it.
    return ok({{"success", true}, {"message", "Key pressed: " + *key}, {"key", *key},
               {"duration", body.value("duration", json(100))}});
  }
  if (method == "GET" && path == "/remote/keys") {
    json keys = json::array();
    for (const auto& k : KEY_DESCRIPTIONS)
      keys.push_back({{"name", k.key}, {"id", key_id(k.key)}, {"code", key_code(k.key)},
                      {"description", k.description}});
    return ok({{"success", true}, {"keys", keys}, {"totalKeys", keys.size()}});
  }
  if (method == "GET" && (path == "/remotecontrol/info" || path == "/remote/info")) {
    json types = json::array();
    for (std::size_t i = 0; i < kRemoteTypes.size(); ++i)
      types.push_back({{"id", i}, {"key", kRemoteTypes[i].key}, {"name", kRemoteTypes[i].name},
                       {"description", kRemoteTypes[i].description}});
    json info = {{"currentType", remote_type_}, {"currentTypeName", kRemoteTypes[remote_type_].name},
                 {"currentTypeKey", kRemoteTypes[remote_type_].key}, {"visible", remote_visible_},
                 {"supportedTypes", types}};
    return ok({{"success", true}, {"remoteControl", info}});
  }
  if (method == "POST" && path == "/remotecontrol/change") {
    auto type = text_member("type");
    // A missing type skips the loop and ends in the same 400 as an unknown one.
    for (std::size_t i = 0; type && i < kRemoteTypes.size(); ++i)
      if (*type == kRemoteTypes[i].key) {
        remote_type_ = i;
        return ok({{"success", true}, {"message", std::string("Remote type changed to ") + kRemoteTypes[i].name}});
      }
    return fail(400, "Invalid remote type: " + type.value_or(""));
  }
  if (method == "POST" && path == "/remotecontrol/show") {
    // A boolean "show" sets the state; anything else, or no member at all, toggles it.
    remote_visible_ = body.contains("show") && body["show"].is_boolean() ? body["show"].get<bool>() : !remote_visible_;
    return ok({{"success", true}, {"visible", remote_visible_}});
  }

  if (method == "POST" && path == "/app/install") {
    auto app_path = text_member("path");
    const std::string type = text_member("type").value_or("wgt");
    std::error_code ec;
    // The missing path is tested first, so the optional is not read when empty. The error-code
    // overload keeps a file system error from throwing and counts it as not found.
    if (!app_path || !std::filesystem::exists(*app_path, ec))
      return ok({{"success", false}, {"error", "File not found: " + app_path.value_or("")}});
    std::filesystem::path p(*app_path);
    // The name keeps its case and spaces, unlike the id. The entry is index.html for a directory
    // or a package, and the file itself for type "html", such as "demo.html".
    App app{app_id_for(p), p.filename().empty() ? p.parent_path().filename().string() : p.stem().string(),
            "1.0.0", type, now_iso(), *app_path,
            std::filesystem::is_directory(p, ec) ? "index.html"
                                                 : (type == "html" ? p.filename().string() : "index.html")};
    // The id is returned at once, but the app appears in the list only after install_delay, so a
    // client has to ask again until it does.
    pending_.push_back({std::chrono::steady_clock::now() + install_delay, true, app});
    return ok({{"success", true}, {"message", "Installation started"}, {"appId", app.id}});
  }
  if (method == "POST" && path == "/app/uninstall") {
    auto id = text_member("appId");
    for (const auto& a : apps_)
      if (id && a.id == *id) {
        // The app stays listed and can be launched until the job is due. Only the id of this copy
        // is used then.
        pending_.push_back({std::chrono::steady_clock::now() + install_delay, false, a});
        return ok({{"success", true}, {"message", "Uninstallation started"}});
      }
    return ok({{"success", false}, {"error", "Application not found: " + id.value_or("")}});
  }
  if (method == "GET" && path == "/app/list") {
    json list = json::array();
    for (std::size_t i = 0; i < apps_.size(); ++i) list.push_back(app_json(i));
    return ok({{"success", true}, {"apps", list}, {"totalApps", apps_.size()}});
  }
  if (method == "GET" && path.rfind("/app/status/", 0) == 0) {
    // 12 is the length of "/app/status/", so the rest of the path is the id.
    const std::string encoded = path.substr(12);
    auto pct = boost::urls::make_pct_string_view(encoded);
    // Percent-escapes are decoded, so "com%2Ekavro%2Edemo" finds "com.kavro.demo"; a malformed
    // escape leaves the text as it came.
    const std::string id = pct ? std::string(pct->decode()) : encoded;
    for (std::size_t i = 0; i < apps_.size(); ++i)
      if (apps_[i].id == id) return ok({{"success", true}, {"app", app_json(i)}});
    return fail(404, "Application not found: " + id);
  }
  if (method == "POST" && path == "/app/launch") {
    auto id = text_member("appId");
    for (const auto& a : apps_)
      if (id && a.id == *id) {
        launched_ = a.id;
        // Launching the app that is already up also renews this time, so its mark slides in again.
        launched_at_ = std::chrono::steady_clock::now();
        return ok({{"success", true}, {"message", "Application launched"},
                   {"data", {{"appId", a.id}, {"appName", a.name},
                             {"launchUrl", base_url_ + "/apps/" + a.id + "/" + a.entry},
                             {"entryFile", a.entry}}}});
      }
    return ok({{"success", false}, {"error", "Application not installed: " + id.value_or("")}});
  }
  if (method == "GET" && path == "/simulator/info")
    return ok({{"success", true}, {"action", "showSimulatorInfo"},
               {"description", "Simulator information dialog is now displayed"}});

  if (method == "POST" && path == "/display/orientation") {
    auto o = text_member("orientation");
    if (!o || (*o != "portrait" && *o != "landscape")) return fail(400, "Invalid orientation: " + o.value_or(""));
    orientation_ = *o;
    return ok({{"success", true}, {"orientation", orientation_}});
  }
  if (method == "POST" && path == "/display/scale") {
    const json& s = body.contains("scale") ? body["scale"] : json();
    // Takes a number or its text, so 0.5 and "0.5" are equal. Other types become -1 and text that
    // is not a number becomes 0, and both fail the next check.
    double v = s.is_number() ? s.get<double>() : s.is_string() ? std::atof(s.get<std::string>().c_str()) : -1;
    // Exact comparison works here because all four values have an exact binary form.
    if (v != 1.0 && v != 0.75 && v != 0.5 && v != 0.25) return fail(400, "Invalid scale: " + s.dump());
    scale_ = v;
    return ok({{"success", true}, {"scale", scale_}});
  }
  if (method == "POST" && path == "/display/resolution") {
    auto r = text_member("resolution");
    if (!r || (*r != "1920*1080" && *r != "3840*1080")) return fail(400, "Invalid resolution: " + r.value_or(""));
    resolution_ = *r;
    return ok({{"success", true}, {"resolution", resolution_}});
  }
  if (method == "GET" && path == "/display/fullscreen") {
    // A GET that changes state: each request flips the flag, so two of them restore it.
    fullscreen_ = !fullscreen_;
    return ok({{"success", true}, {"fullscreen", fullscreen_}});
  }
  if (method == "GET" && path == "/display/info") {
    // The device follows from the resolution alone; its width and height are not swapped in
    // portrait.
    const bool wide = resolution_ == "3840*1080";
    json device = {{"id", wide ? "kavro-tv-uw" : "kavro-tv-fhd"},
                   {"name", wide ? "Kavro TV Ultra-wide" : "Kavro TV Full HD"},
                   {"screenWidth", wide ? 3840 : 1920}, {"screenHeight", 1080}};
    return ok({{"success", true},
               {"display", {{"orientation", orientation_}, {"scale", scale_}, {"resolution", resolution_},
                            {"fullscreen", fullscreen_}, {"device", device}}}});
  }
  if (method == "POST" && path == "/system/ontop") {
    ontop_ = body.contains("ontop") && body["ontop"].is_boolean() ? body["ontop"].get<bool>() : !ontop_;
    return ok({{"success", true}, {"alwaysOnTop", ontop_}});
  }
  if (method == "POST" && path == "/system/minimize") {
    minimized_ = true;
    return ok({{"success", true}, {"message", "Window minimized"}});
  }
  if (method == "POST" && path == "/devtools/open") {
    devtools_ = true;
    return ok({{"success", true}, {"message", "Developer tools opened"}});
  }
  if (method == "POST" && path == "/system/close") {
    Answer a = ok({{"success", true}, {"message", "Simulator is closing"}});
    // Nothing in the state changes; the flag makes the server close the connection after answering
    // and call the close callback. A scripted answer for this path has the flag off, so it does
    // not end the stub.
    a.close_after = true;
    return a;
  }
  // A known path with the wrong method ends here too, as 404.
  return fail(404, "Not found: " + method + " " + path);
}

}  // namespace kavro::stub
