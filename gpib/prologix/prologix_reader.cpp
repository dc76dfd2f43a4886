#include "gpib/prologix/prologix_reader.h"

#include <algorithm>

#include "gpib/prologix/prologix_protocol.h"

namespace gpib::prologix {

MarkerScanner::MarkerScanner(std::string marker, size_t keep)
    : marker_(std::move(marker)), keep_(keep) {}

void MarkerScanner::Commit(std::string_view bytes) {
  if (bytes.empty()) return;
  size_t room = keep_ > before_.size() ? keep_ - before_.size() : 0;
  before_.append(bytes.substr(0, std::min(room, bytes.size())));
  total_ += bytes.size();
  last_ = static_cast<unsigned char>(bytes.back());
}

size_t MarkerScanner::Feed(std::string_view bytes) {
  if (found_ || bytes.empty()) return 0;
  if (marker_.empty()) {  // nothing to wait for: all of it came before
    Commit(bytes);
    return bytes.size();
  }
  // The marker may have begun in the bytes held back from the last piece.
  std::string text = window_;
  text.append(bytes);
  size_t at = text.find(marker_);
  if (at != std::string::npos) {
    Commit(std::string_view(text).substr(0, at));
    window_.clear();
    found_ = true;
    return at + marker_.size() - (text.size() - bytes.size());
  }
  // Held back: only the longest end that could begin the marker.
  std::string_view all(text);
  size_t hold = std::min(text.size(), marker_.size() - 1);
  while (hold > 0 && !all.ends_with(std::string_view(marker_).substr(0, hold))) --hold;
  Commit(all.substr(0, text.size() - hold));
  window_ = text.substr(text.size() - hold);
  return bytes.size();
}

Answer AnswerOf(const MarkerScanner& scan, char end_mark) {
  Answer a;
  a.bytes = scan.Before();
  a.received = scan.Total();
  a.ended = scan.Found() && scan.LastByte() == static_cast<unsigned char>(end_mark);
  if (a.ended) {
    --a.received;
    if (a.bytes.size() > a.received) a.bytes.pop_back();
  }
  return a;
}

namespace {

struct Line {
  std::string_view text;  // without its line end
  size_t end = 0;         // offset just past its line end
};

std::vector<Line> CompleteLines(std::string_view replies) {
  std::vector<Line> lines;
  size_t begin = 0;
  for (size_t lf = replies.find('\n'); lf != std::string_view::npos;
       lf = replies.find('\n', begin)) {
    std::string_view text = replies.substr(begin, lf - begin);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back(Line{text, lf + 1});
    begin = lf + 1;
  }
  return lines;
}

std::string Trimmed(const std::vector<std::string_view>& lines) {
  std::string all;
  for (std::string_view l : lines) {
    if (!all.empty()) all += ' ';
    all.append(l);
  }
  size_t b = all.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = all.find_last_not_of(" \t");
  return all.substr(b, e - b + 1);
}

// The lines that are the last `markers` version markers, or nothing when
// the burst is not complete.
std::vector<size_t> MarkerLines(const std::vector<Line>& lines, size_t markers) {
  std::vector<size_t> at;
  const std::string_view version = lines.back().text;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].text == version) at.push_back(i);
  if (at.size() < markers) return {};
  at.erase(at.begin(), at.end() - static_cast<long>(markers));
  return at;
}

// What came between the marker before and this one, as one trimmed text.
std::string SaidBefore(const std::vector<Line>& lines, const std::vector<size_t>& at, size_t k) {
  const size_t from = k == 0 ? 0 : at[k - 1] + 1;
  std::vector<std::string_view> said;
  for (size_t i = from; i < at[k]; ++i)
    if (!lines[i].text.empty()) said.push_back(lines[i].text);
  return Trimmed(said);
}

// A setting answers nothing; its answer refuses it (but for the one that
// only notes it).
void CheckSetting(const std::string& setting, const std::string& text, SetUpReport& report) {
  if (text.empty()) return;
  if (setting == kSaveConfigOff) {
    report.notes.push_back("\"" + setting + "\" answered \"" + text + "\"");
  } else if (report.refused.empty()) {
    report.refused = setting;
    report.why = "it answered \"" + text + "\"";
  }
}

void CheckReadBack(const ReadBack& r, const std::string& text, SetUpReport& report) {
  if (text == r.expected || !report.refused.empty()) return;
  report.refused = r.setting;
  report.why = text.empty() ? "\"" + r.query + "\" gets no answer"
                            : "\"" + r.query + "\" reports \"" + text + "\"";
}

}  // namespace

SetUpReport CheckSetUpReplies(std::string_view replies, int adapter_timeout_ms) {
  SetUpReport report;
  const std::vector<std::string> settings = SetUpSettings(adapter_timeout_ms);
  const std::vector<ReadBack> read_backs = SetUpReadBacks();
  const size_t markers = settings.size() + read_backs.size();

  std::vector<Line> lines = CompleteLines(replies);
  // The version line is the last one: the burst ends with its marker.
  if (lines.empty() || lines.back().text.empty()) return report;
  const std::vector<size_t> at = MarkerLines(lines, markers);
  if (at.empty()) return report;

  report.complete = true;
  report.version = std::string(lines.back().text);
  size_t last_begin = lines.size() >= 2 ? lines[lines.size() - 2].end : 0;
  report.marker = std::string(replies.substr(last_begin, lines.back().end - last_begin));
  report.used = lines.back().end;

  // What came between two markers answers the one command between them;
  // anything before the first (a greeting, a stray line) goes with the first.
  for (size_t k = 0; k < markers; ++k) {
    const std::string text = SaidBefore(lines, at, k);
    if (k < settings.size())
      CheckSetting(settings[k], text, report);
    else
      CheckReadBack(read_backs[k - settings.size()], text, report);
  }
  return report;
}

}  // namespace gpib::prologix
