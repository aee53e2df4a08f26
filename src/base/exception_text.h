#pragma once
// What an escaping exception says, as an error text: no exception crosses a thread or the page bridge.
#include <exception>
#include <string>
#include <utility>

namespace wispkins {

inline std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace wispkins
