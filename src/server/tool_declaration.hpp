#pragma once
// A tool is one declaration: its name and description, its arguments as a record whose fields
// each carry their default, their schema fragment and their check, the handler that receives
// the checked record, and what a failure of the handler logs or answers.
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "capture/image_formats.hpp"
#include "json.hpp"
#include "logging/logger.hpp"
#include "server/tool_context.hpp"
#include "server/tool_result.hpp"
#include "validation/validators.hpp"

namespace kavro {

// A field's fragment of the input schema, written in this order: type, description, enum,
// default, minimum, maximum.
struct FieldSchema {
  const char* type;
  const char* description;
  json (*choices)() = nullptr;  // the enumeration, built from its vocabulary
  bool shows_default = false;   // the field's default appears in the schema
  // A whole number's bounds: the schema's minimum and maximum, and what a `within` check is given.
  std::optional<IntegerRange> range = std::nullopt;
  json (*more)() = nullptr;  // further members (an array's items and bounds), written last
};

// A field's check: a validator of its own; or, for a whole number, the field's range in the words
// its refusal uses (the noun that names the argument); or, for one of the field's choices, the
// noun of its refusal ("Format must be png or jpeg"). And the text when the verdict carries none.
struct FieldCheck {
  ValidationResult (*validator)(const json&) = nullptr;  // none of the three: taken as received
  RangeWords within = {};                                // with .schema.range
  const char* one_of = nullptr;                          // with .schema.choices
  const char* invalid = "";
  // The validator looks at the file system (a path the client names): the arguments are then
  // taken on a file worker, never on the event loop.
  bool looks_at_files = false;
};

// A whole number as the handler uses it, and as the client wrote it (some texts repeat that).
struct WholeNumber {
  long long value = 0;
  json given;
};

// A value that passed its field's check, in the type of the member it goes to: as the client wrote
// it (json), a flag (in the meaning of a force flag), a whole number, a text that may be absent, a
// picture format (by its name). A ValidationError with `invalid` when the check left none.
template <class T>
T taken(const json& value, const char* invalid);
template <> json taken<json>(const json& value, const char* invalid);
template <> bool taken<bool>(const json& value, const char* invalid);
template <> long long taken<long long>(const json& value, const char* invalid);
template <> WholeNumber taken<WholeNumber>(const json& value, const char* invalid);
template <> std::optional<std::string> taken<std::optional<std::string>>(const json& value, const char* invalid);
template <> std::string taken<std::string>(const json& value, const char* invalid);
template <> ImageFormat taken<ImageFormat>(const json& value, const char* invalid);

// Where a field's value goes: `.member = into<&Record::member>` stores it there, in the member's
// type.
template <class Record>
using Store = void (*)(Record& record, const json& value, const char* invalid);
template <auto Member>
struct Into;
template <class Record, class T, T Record::*Member>
struct Into<Member> {
  static void store(Record& record, const json& value, const char* invalid) { record.*Member = taken<T>(value, invalid); }
};
template <auto Member>
inline constexpr auto into = &Into<Member>::store;

// One argument of a tool, written with designated initializers. The record gets the value
// received, or the default when it is absent, in the member's type.
template <class Record>
struct Field {
  const char* name;
  Store<Record> member;
  FieldSchema schema;
  json fallback;
  FieldCheck check = {};
  bool required = false;
  const char* logged_as = nullptr;  // its name in the log record of a failure; null: not logged
};

// What a failure of the handler (after its arguments were taken) adds to the dispatcher's own
// handling: a log line of the tool's own, and for some tools an answer in their own words.
struct ToolFailure {
  const char* logged = nullptr;  // an error line with the record's logged fields; null: none
  // The tool's own failure text, answered in place of the dispatcher's "Tool call failed" path.
  std::string (*own_text)(const std::exception_ptr& failure, ToolContext& context) = nullptr;
  // Whether that text is the tool's answer to the call rather than the report of a failed one
  // (start_simulator's troubleshooting, get_simulator_info's words): such a call sends its usage
  // report as a successful one does.
  bool own_text_answers = false;
};

// What a host may assume of a tool (its MCP annotations, listed with the full tool set).
enum class Effect {
  ReadOnly,     // looks, changes nothing
  Idempotent,   // sets a state: the same call again changes nothing more
  Changes,      // acts: each call counts (a key press, a toggle, an install)
  Destructive,  // removes or ends something
};
struct ToolHints {
  const char* title;
  Effect effect;
};

// How a tool meets the live view (an MCP App, src/view/): the view it opens, or whether only the
// view calls it (the model does not see it, and only clients that show views have it); and
// whether its calls are the view's own polling, which the activity list and the usage reports
// leave out.
struct ToolView {
  const char* opens = nullptr;  // the ui:// resource
  bool view_only = false;
  bool polls = false;
};

// What a tool's answer holds as data (its structuredContent), for clients that use it without
// reading the text: a JSON Schema of it, or none.
struct ToolOutput {
  json (*schema)() = nullptr;
};

// What the catalogue and the dispatcher see of a tool.
class Tool {
 public:
  Tool(const char* name, const char* description, ToolHints hints, ToolFailure failure, ToolView view, ToolOutput output,
       unsigned line)
      : name(name), description(description), hints(hints), failure(failure), view(view), output(output),
        handler_name(std::string("_handle_") + name), declared_at(line) {}
  virtual ~Tool() = default;

  // The Tool record clients list; with `annotated`, with its annotations.
  json definition(bool annotated) const;
  virtual json input_schema() const = 0;
  // Takes and checks the arguments (a ValidationError names the first bad one), fills `logged`
  // with the fields a failure's log line names, then runs the handler.
  virtual boost::asio::awaitable<ToolResult> call(const json& arguments, ToolContext& context,
                                                  std::optional<json>& logged) const = 0;

  const std::string_view name;
  const char* const description;
  const ToolHints hints;
  const ToolFailure failure;
  const ToolView view;
  const ToolOutput output;

  // Where a failure's own log line comes from: the handler (named "_handle_" and the tool's
  // name) at the line of the declaration.
  SourceLocation origin() const { return {handler_name.c_str(), declared_at}; }

 private:
  const std::string handler_name;
  const unsigned declared_at;
};

template <class Record>
class DeclaredTool final : public Tool {
 public:
  using Handler = boost::asio::awaitable<ToolResult> (*)(const Record& arguments, ToolContext& context);

  DeclaredTool(const char* name, const char* description, ToolHints hints, std::span<const Field<Record>> fields,
               Handler handler, ToolFailure failure = {}, ToolView view = {}, ToolOutput output = {},
               SourceLocation where = SourceLocation::current())
      : Tool(name, description, hints, failure, view, output, where.line), fields_(fields), handler_(handler) {}

  json input_schema() const override {
    json properties = json::object();
    json required = json::array();
    for (const auto& field : fields_) {
      json schema = {{"type", field.schema.type}, {"description", field.schema.description}};
      if (field.schema.choices) schema["enum"] = field.schema.choices();
      if (field.schema.shows_default) schema["default"] = field.fallback;
      if (field.schema.range) {
        schema["minimum"] = field.schema.range->least;
        schema["maximum"] = field.schema.range->most;
      }
      if (field.schema.more) {
        const json more = field.schema.more();
        for (auto it = more.begin(); it != more.end(); ++it) schema[it.key()] = it.value();
      }
      properties[field.name] = std::move(schema);
      if (field.required) required.push_back(field.name);
    }
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  }

  boost::asio::awaitable<ToolResult> call(const json& arguments, ToolContext& context,
                                          std::optional<json>& logged) const override {
    std::pair<Record, json> taken;
    if (looks_at_files()) {
      const auto take_there = [this, arguments] {  // (copies: a cancelled call does not wait for it)
        json names = json::object();
        Record record = take(arguments, names);
        return std::pair<Record, json>(std::move(record), std::move(names));
      };
      taken = co_await context.files.on_worker(take_there);
    } else {
      taken.second = json::object();
      taken.first = take(arguments, taken.second);
    }
    logged = std::move(taken.second);
    co_return co_await handler_(taken.first, context);
  }

 private:
  // Each field's value (or default) checked, in the fields' order, and stored in its member's
  // type; `logged` gets the values a failure's log line names, as received.
  Record take(const json& arguments, json& logged) const {
    Record record{};
    for (const auto& field : fields_) {
      const json* value = &field.fallback;
      if (arguments.is_object())
        if (auto it = arguments.find(field.name); it != arguments.end()) value = &*it;
      if (field.check.validator) require_valid(field.check.validator(*value), field.check.invalid);
      // (A field with words for its range states the range; the catalogue's bounds test calls each.)
      if (field.check.within.noun)
        require_valid(validate_within(*value, *field.schema.range, field.check.within), field.check.invalid);
      if (field.check.one_of)
        require_valid(validate_choice(*value, field.schema.choices(), field.check.one_of), field.check.invalid);
      if (field.logged_as) logged[field.logged_as] = *value;
      field.member(record, *value, field.check.invalid);
    }
    return record;
  }

  bool looks_at_files() const {
    for (const auto& field : fields_)
      if (field.check.looks_at_files) return true;
    return false;
  }

  std::span<const Field<Record>> fields_;
  Handler handler_;
};

// The record of a tool without arguments.
struct NoArguments {};

}  // namespace kavro
