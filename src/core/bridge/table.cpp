#include "core/bridge/table.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "base/exception_text.h"
#include "core/stage/labels.h"

namespace wispkins {
namespace {

// Guarantees one answer per call, whichever path (worker, failure to queue, exception) gets there first; a
// call whose answer was lost on the way is still settled.
class OnceReply {
 public:
  explicit OnceReply(CommandReply reply) : reply_(std::move(reply)) {}
  OnceReply(const OnceReply&) = delete;
  OnceReply& operator=(const OnceReply&) = delete;
  ~OnceReply() { (*this)(fail("the command ended without an answer")); }

  void operator()(Result<json> answer) {
    if (answered_.exchange(true)) return;
    try {
      reply_(std::move(answer));
    } catch (...) {
      // The host failed to deliver; nothing else can be done for this call.
    }
  }

 private:
  CommandReply reply_;
  std::atomic<bool> answered_{false};
};

const BridgeEntry* find_entry(std::string_view name) {
  for (auto entries : {command_entries(), facility_entries()}) {
    for (const auto& entry : entries) {
      if (entry.name == name) return &entry;
    }
  }
  return nullptr;
}

Result<json> run_entry(const BridgeEntry& entry, Host& host, AppState& state, const ShellSettings& settings,
                       const CommandCall& call) {
  try {
    Args args(call.name, call.args_json);
    BridgeCall context{host, state, settings, call.window_label, args};
    return entry.body(context);
  } catch (...) {
    return fail(describe_exception(std::current_exception()));
  }
}

}  // namespace

bool capability_allows(std::string_view label) {
  return is_stage_label(label);
}

void dispatch_command(Host& host, AppState& state, const ShellSettings& settings, const CommandCall& call,
                      CommandReply reply) {
  auto once = std::make_shared<OnceReply>(std::move(reply));
  const BridgeEntry* entry = find_entry(call.name);
  if (!entry) return (*once)(fail("Command " + call.name + " not found"));
  if (entry->access == Access::Capability && !capability_allows(call.window_label)) {
    return (*once)(fail(call.name + " is not allowed for window " + call.window_label));
  }
  if (entry->runs == Runs::Main) return (*once)(run_entry(*entry, host, state, settings, call));
  try {
    // The main thread only hands the call over; decoding happens on the worker too.
    host.run_async([entry, &host, &state, settings, call, once] {
      (*once)(run_entry(*entry, host, state, settings, call));
    });
  } catch (...) {
    (*once)(fail(describe_exception(std::current_exception())));
  }
}

PageBridge page_bridge(Host& host, AppState& state, const ShellSettings& settings) {
  const auto origins = shell_origins(host.builtin_page_url("index.html"));
  PageBridge bridge;
  bridge.world = std::string(kBridgeWorld);
  bridge.handler = std::string(kBridgeHandler);
  bridge.origin_patterns = origin_patterns(origins);
  bridge.isolated_script = isolated_world_script();
  bridge.main_script = [development = settings.development](const std::string& label) {
    return main_world_script(label, development);
  };
  bridge.delivery_script = [](const std::vector<PageEvent>& batch, const std::string& label) {
    return delivery_script(batch, label);
  };
  bridge.message = [&host, &state, settings, origins](const PageMessage& message,
                                                      std::function<void(std::string)> reply) {
    // One guard for every path, exceptions included: the host gets exactly one answer and nothing thrown.
    std::shared_ptr<OnceReply> once;
    try {
      once = std::make_shared<OnceReply>([reply](Result<json> result) { reply(encode_reply(result)); });
    } catch (...) {
      try {
        reply(encode_reply(fail(describe_exception(std::current_exception()))));
      } catch (...) {
        // The host failed to deliver; nothing else can be done for this call.
      }
      return;
    }
    try {
      auto decoded = decode_message(message.window_label, message.text);
      if (!decoded) return (*once)(fail(decoded.error()));
      // The scripts exist only in the shell's own frames; should another frame reach the handler anyway, the
      // frame it is, not the page around it, decides.
      if (!is_shell_frame(decoded->frame_url, message.frame_origin, origins)) {
        return (*once)(fail("the page bridge is not available to this page"));
      }
      if (decoded->call.name == kPageReadyCall && !message.top_document) {
        return (*once)(fail("only the top document announces its window's page"));
      }
      dispatch_command(host, state, settings, decoded->call,
                       [once](Result<json> result) { (*once)(std::move(result)); });
    } catch (...) {
      (*once)(fail(describe_exception(std::current_exception())));
    }
  };
  return bridge;
}

}  // namespace wispkins
