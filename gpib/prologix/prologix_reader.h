// Reading what an adapter sends back. The adapter handles its commands in
// order, so a query with a known answer sent behind a command (its
// version, "++ver") marks where that command's output ends: everything
// before the marker belongs to it, nothing after it does. Reads, device
// clears and the set-up are each followed by such a marker; a late answer
// therefore always comes before the marker of its own command and is
// never taken for a later one.
//
// These are pure functions of the bytes received, whatever pieces they
// come in; the backend feeds them from its link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gpib::prologix {

// Finds the marker line in a stream, keeping at most keep bytes of what
// came before it (the rest is counted).
class MarkerScanner {
 public:
  MarkerScanner(std::string marker, size_t keep);

  // Takes bytes until the marker has ended; returns how many it used (all
  // of them while the marker has not come). Nothing is used once found.
  size_t Feed(std::string_view bytes);
  bool Found() const { return found_; }
  // What came before the marker (or so far), at most keep bytes of it.
  const std::string& Before() const { return before_; }
  // All bytes before the marker (or so far), kept or not.
  size_t Total() const { return total_; }
  // The last byte before the marker, or -1 when there was none.
  int LastByte() const { return last_; }
  // Bytes taken that may begin the marker (the longest end of what came
  // that the marker starts with), not yet counted as before it: given back
  // to the stream when the scanning stops early.
  const std::string& Unsettled() const { return window_; }

 private:
  void Commit(std::string_view bytes);

  std::string marker_;
  size_t keep_;
  std::string before_;
  std::string window_;
  size_t total_ = 0;
  int last_ = -1;
  bool found_ = false;
};

// The answer to "++read eoi" as found before its marker: the adapter adds
// the end-of-message mark after the last byte when the instrument set EOI;
// without it the adapter's own read timeout ended the read. A mark byte
// inside the answer is data like any other. (An answer whose last byte
// happens to be the mark, cut off by the adapter's timeout right there,
// reads as ended; an answer that holds the adapter's whole version line
// is cut before it.)
struct Answer {
  std::string bytes;    // at most keep bytes of the message
  bool ended = false;   // the instrument ended it with EOI
  size_t received = 0;  // the message's length, kept or not
};
Answer AnswerOf(const MarkerScanner& scan, char end_mark);

// The adapter's replies to the set-up burst (every setting and every
// read-back followed by "++ver"), checked.
struct SetUpReport {
  bool complete = false;           // every marker of the burst has come
  std::string version;             // the adapter's version, without its line end
  std::string marker;              // its version line as the adapter sends it
  size_t used = 0;                 // bytes of the replies up to the last marker's end
  std::string refused;             // the first needed setting the adapter did not take ...
  std::string why;                 // ... and what it said, or what it reports instead
  std::vector<std::string> notes;  // settings refused that do no harm
};
SetUpReport CheckSetUpReplies(std::string_view replies, int adapter_timeout_ms);

}  // namespace gpib::prologix
