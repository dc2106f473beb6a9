// A paddle played from a file: rows of timed levels of its dot and dash
// contacts drive the two status lines the paddle is wired to.
#include <vector>

#include "platform/lines/line_sources.h"
#include "platform/lines/timed_rows.h"

namespace platform {

namespace {

struct ContactRow {
  std::uint64_t micros;
  std::uint8_t bits;  // the MSR bits of the contacts closed
};

class ContactsLine final : public LineBackend {
 public:
  ContactsLine(std::vector<ContactRow> rows, RowClock clock) : rows_(std::move(rows)), clock_(std::move(clock)) {}

  std::uint8_t ModemStatus(std::uint64_t tick) override {
    Advance(tick, clock_.MicrosAt(tick));
    return bits_;
  }

  void ModemControl(std::uint8_t, std::uint64_t) override {}

  // The contacts change at the next row: the host wakes for the tick that
  // sees it, however quiet the keyer is.
  void TickEnded(std::uint64_t tick) override {
    const std::uint64_t now = clock_.MicrosAt(tick);
    Advance(tick, now);
    if (next_ == rows_.size()) {
      quiet_ = kQuietForever;
      return;
    }
    const std::uint64_t seen = clock_.TickOf(rows_[next_].micros, tick, now);
    quiet_ = seen > tick + 1 ? seen - tick - 1 : 0;
  }
  std::uint64_t QuietTicks() const override { return quiet_; }

 private:
  // Each row is passed once, so a call costs constant time amortised. The
  // ticks count again from a new divisor: the file's time starts from the
  // fast tick, not from the BIOS clock's ticks before it.
  void Advance(std::uint64_t tick, std::uint64_t now) {
    if (tick < last_tick_) {
      next_ = 0;
      bits_ = 0;
      clock_.Restart();
      now = clock_.MicrosAt(tick);
    }
    last_tick_ = tick;
    while (next_ < rows_.size() && rows_[next_].micros <= now) bits_ = rows_[next_++].bits;
  }

  std::vector<ContactRow> rows_;
  std::size_t next_ = 0;
  std::uint8_t bits_ = 0;  // both contacts start open
  RowClock clock_;
  std::uint64_t quiet_ = 0;  // until the first tick has ended
  std::uint64_t last_tick_ = 0;
};

}  // namespace

std::unique_ptr<LineBackend> MakeContactsLine(const ContactsOptions& options, std::string& error) {
  std::vector<ContactRow> rows;
  auto take = [&](const std::uint64_t* f) -> std::string {
    if (f[1] > 1) return "dot must be 0 or 1";
    if (f[2] > 1) return "dash must be 0 or 1";
    rows.push_back({f[0], static_cast<std::uint8_t>((f[1] ? options.dot_bit : 0) | (f[2] ? options.dash_bit : 0))});
    return {};
  };
  if (!ReadTimedRows(options.path, options.named_at, {"<microseconds> <dot> <dash>", 3}, take, error)) return nullptr;
  rows.shrink_to_fit();
  return std::make_unique<ContactsLine>(std::move(rows), RowClock(options.clock, options.micros_since_programmed));
}

}  // namespace platform
