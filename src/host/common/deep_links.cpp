#include "host/common/deep_links.h"

#include <utility>

namespace wispkins::common {

void DeepLinkBuffer::arrive(std::string urls_json) {
  // While kept batches go out, a new one queues behind them, so the handler sees the order they came in.
  if (!handler_ || handing_over_) {
    kept_.push_back(std::move(urls_json));
    return;
  }
  const Handler handler = handler_;  // the handler may replace itself
  handler(urls_json);
}

void DeepLinkBuffer::set_handler(Handler handler) {
  handler_ = std::move(handler);
  if (handing_over_) return;  // the hand-over under way goes on with the new handler
  handing_over_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{handing_over_};
  while (handler_ && !kept_.empty()) {
    const std::string batch = std::move(kept_.front());
    kept_.pop_front();  // taken before the call: each batch goes out once, whatever the handler does
    const Handler current = handler_;
    current(batch);
  }
}

}  // namespace wispkins::common
