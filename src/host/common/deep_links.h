#pragma once
// Deep links for every host alike: the URL batches the platform hands over before the shell has set its
// handler (a link that started the application comes before start-up) wait, in order, and go to the handler
// when it is set, each once. Main thread only.
#include <deque>
#include <functional>
#include <string>

namespace wispkins::common {

class DeepLinkBuffer {
 public:
  using Handler = std::function<void(const std::string& urls_json)>;

  // A batch the platform opened (the JSON text of an array of URL strings): to the handler, or kept for it.
  void arrive(std::string urls_json);
  // Sets the handler (an empty one means none) and hands it the kept batches in the order they came.
  void set_handler(Handler handler);

 private:
  Handler handler_;
  std::deque<std::string> kept_;
  bool handing_over_ = false;
};

}  // namespace wispkins::common
