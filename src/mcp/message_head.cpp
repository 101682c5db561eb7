/*
 * Reads the fields of a JSON-RPC message once into a MessageHead and refuses nothing: a malformed
 * field only leaves its member empty, and whoever reads the head decides on the answer. Incoming
 * takes ownership of the message first and fills the heads from message_, since they hold pointers
 * into it. A batch gives one head per element, in order, even for elements that are not objects.
 */
#include "mcp/message_head.hpp"

namespace kavro::mcp {

namespace {

MessageHead read_head(const json& message) {
  MessageHead head;
  if (!message.is_object()) return head;
  head.is_object = true;
  if (const auto v = message.find("jsonrpc"); v != message.end()) head.jsonrpc_2 = *v == "2.0";
  // A null or fractional id sets has_id but not id, so it reads as an invalid request and not as a
  // notification.
  if (const auto id = message.find("id"); id != message.end()) {
    head.has_id = true;
    if (id->is_string() || id->is_number_integer()) head.id = *id;
  }
  if (const auto method = message.find("method"); method != message.end()) {
    head.has_method = true;
    if (method->is_string()) head.method = &method->get_ref<const std::string&>();
  } else {
    head.is_response = message.contains("result") || message.contains("error");
  }
  const auto params = message.find("params");
  if (params == message.end()) return head;
  head.params = &*params;
  if (!params->is_object()) return head;
  const auto meta = params->find("_meta");
  if (meta == params->end() || !meta->is_object()) return head;
  head.meta = &*meta;
  if (const auto v = meta->find(kMetaVersion); v != meta->end()) head.meta_version = &*v;
  if (const auto t = meta->find("progressToken"); t != meta->end()) head.progress_token = &*t;
  return head;
}

}  // namespace

// (A json moved keeps its elements where they are: the heads stay valid when an Incoming moves.)
Incoming::Incoming(json message, std::size_t text_size) : message_(std::move(message)), text_size_(text_size) {
  if (message_.is_array()) {
    heads_.reserve(message_.size());
    for (const auto& element : message_) heads_.push_back(read_head(element));
  } else {
    heads_.push_back(read_head(message_));
  }
}

}  // namespace kavro::mcp
