#pragma once
// The image reader ends the run itself on a malformed file or a lack of memory. A program that
// reads an image for its own ends passes those failures through here, to clean up first or to
// report what the failure means for it: a read error of the medium is "fail to read input
// file!", not a format error, and a backup whose own file does not read back is a failed write.

#include <functional>

#include "run/fatal_error.hpp"

namespace odflash {

class ImageFailures final : public FatalErrorReporter {
  public:
    // The code the reader raised, in; the code to report, out.
    using Handler = std::function<ErrorCode(ErrorCode)>;

    explicit ImageFailures(FatalErrorReporter& report) : report_(report) {}

    void set_handler(Handler handler) { handler_ = std::move(handler); }

    [[noreturn]] void fatal_error(ErrorCode code) override {
        raise_fatal_error(report_, handler_ ? handler_(code) : code);
    }

  private:
    FatalErrorReporter& report_;
    Handler handler_;
};

}  // namespace odflash
