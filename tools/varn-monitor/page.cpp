// The page: one HTML document drawn with the state as it is, then kept up
// to date by its script (every 2 s the status, and the plots when they
// changed), which puts every text from the log in as text, never as
// markup.
#include <cmath>
#include <cstdio>

#include "monitor_app.h"
#include "progress.h"

namespace varn_monitor {

namespace {

// A missing value becomes words instead of a number: 1.5 with 2 decimals and "A" gives "1.50 A",
// no value gives "not available". The script's fixed() has the same words and format, so a reading
// does not change its look at the first refresh.
std::string Fixed(const std::optional<double>& v, int decimals, const char* unit) {
  if (!v) return "not available";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, *v, unit);
  return buffer;
}

std::optional<double> Cell(const RunState& state, varnlog::Column c) {
  const std::optional<Reading>& latest = state.latest();
  if (!latest) return std::nullopt;
  const std::optional<double> v = latest->row.values[static_cast<size_t>(c)];
  const bool no_dmm = latest->row.values[varnlog::kCurrentByDmm] == -1.0;
  if (v && *v == -1.0 && (c == varnlog::kCurrentByDmm || c == varnlog::kResistance))
    return std::nullopt;
  // The power cell does not show by itself that the DMM gave nothing, so it is judged by the
  // current's cell: with -1.0 there, the power is withheld whatever number it holds.
  if (c == varnlog::kPower && no_dmm) return std::nullopt;
  return v;
}

// Rounds to whole seconds first and cuts the larger units down: 119 gives "119 s ago", 150 gives
// "2 min ago", 7199 gives "119 min ago" and 9000 gives "2 h 30 min ago". The script's age() uses
// the same limits; change both together, or the text will jump once the script takes over.
std::string Age(std::optional<double> seconds) {
  if (!seconds) return "no reading yet";
  const long s = std::lround(*seconds);
  if (s < 120) return std::to_string(s) + " s ago";
  if (s < 7200) return std::to_string(s / 60) + " min ago";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min ago";
}

// The id is what the script's put() looks up, so renaming one here leaves that value frozen at its
// first text. Just the value is escaped; id, label and class go in as they are and must be
// literals from the code. The class belongs on the outer div, because the script toggles "stale"
// on the parent of the "age" element.
std::string Value(const char* id, const char* label, const std::string& value,
                  const char* extra_class = "") {
  return std::string("<div class=\"value ") + extra_class + "\"><span class=\"label\">" + label +
         "</span><span class=\"reading\" id=\"" + id + "\">" + HtmlEscaped(value) +
         "</span></div>\n";
}

// The maximum and, while measuring, how far the cable is below it.
std::string MaxText(const RunState& state) {
  // With a maximum of 90.0 and a cable at 84.5 while measuring, the text is "90.0 °C (5.5 °C
  // below)". After the run the margin is left out, since the last temperature no longer describes
  // the present; a cable above the maximum gives a negative margin.
  if (!state.max_temperature_c()) return "not known";
  std::string text = Fixed(state.max_temperature_c(), 1, "\u00b0C");
  const std::optional<double> t = Cell(state, varnlog::kCableTemp);
  if (t && state.phase() == RunPhase::Measuring)
    text += " (" + Fixed(*state.max_temperature_c() - *t, 1, "\u00b0C") + " below)";
  return text;
}

// The five further temperatures, where the rows carry them.
std::string ExtraText(const RunState& state) {
  const std::optional<Reading>& latest = state.latest();
  // A row with fewer columns than the full set does not carry these temperatures at all, which is
  // told apart from a full row with an empty cell: that cell shows as "-" and the others keep
  // their places.
  if (!latest || latest->row.columns < varnlog::kColumnCount) return "not taken";
  std::string text;
  for (int i = 0; i < 5; ++i) {
    const std::optional<double> v =
        latest->row.values[static_cast<size_t>(varnlog::kExtraTemp1 + i)];
    text += (i ? " \u00b7 " : "") + (v ? Fixed(v, 1, "\u00b0C") : std::string("-"));
  }
  return text;
}

// The phase stays in the text when the read-outs fall silent, so the reader sees both what the run
// was doing and that its numbers are old. The script's showBadge() adds the same ending.
std::string BadgeText(RunPhase phase, bool read_outs_stopped) {
  return read_outs_stopped ? std::string(PhaseLabel(phase)) + " \u2013 read-outs stopped"
                           : PhaseLabel(phase);
}

// The script writes this sentence again on each refresh, so the wording has to match the one in
// apply().
std::string PastNote(RunPhase phase) {
  return std::string("The last reading of the run, not the present (") + PhaseLabel(phase) + ").";
}

}  // namespace

namespace {

std::string StartText(const RunState& state) {
  // A measurement number of zero or less means that none has started, so there is no date or clock
  // to show.
  if (state.measurement() <= 0) return "-";
  return state.start_date() + " " + state.start_clock() + " (measurement " +
         std::to_string(state.measurement()) + ")";
}

std::string ChangeText(const RunState& state) {
  const auto& c = state.last_change();
  if (!c) return "none yet";
  return Fixed(c->current_a, 2, "A") + " at " + c->clock + " (" + std::to_string(c->time_s) + " s)";
}

std::string LatestRowText(const RunState& state) {
  const auto& r = state.latest();
  if (!r) return "none yet";
  return "row " + std::to_string(r->number) + " at " + std::to_string(r->row.time_s) + " s";
}

// The page's head and the state it shows above the values.
std::string PageHead(const RunState& state, const std::string& log_path, bool stale, bool past) {
  // The phase may have no event behind it yet; its text is then empty and the line under the badge
  // stays blank instead of showing a lone dash.
  const LoggedEvent& phase_event = state.phase_event();
  std::string state_text;
  if (!phase_event.text.empty()) state_text = phase_event.clock + " \u2013 " + phase_event.text;
  const std::string badge = BadgeText(state.phase(), stale);
  // Becomes the end of a CSS class, "state-" plus this name, so a new phase name needs its own
  // rule in kPageStyle or it gets the plain grey badge. Stopped read-outs take precedence over the
  // phase, which turns the badge red even while measuring.
  const std::string badge_class = stale ? "read_outs_stopped" : PhaseName(state.phase());
  // Leaves main and the values section open for PageValues() to fill and PageTail() to close. The
  // two notes are written even when they do not apply, with the hidden attribute, because the
  // script shows and hides existing elements and does not create them. The plot version on the
  // body tells the script which plots the page already holds, so it does not load them again at
  // once.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>varn monitor \u2013 " +
         HtmlEscaped(PhaseLabel(state.phase())) +
         "</title>\n<link rel=\"stylesheet\" href=\"/monitor.css\">\n"
         "<script src=\"/monitor.js\" defer></script>\n</head>\n"
         "<body data-plot-version=\"" +
         std::to_string(state.plot_version()) + "\">\n<header>\n<h1>varn monitor</h1>\n" +
         "<p class=\"state state-" + badge_class + "\" id=\"state\">" + HtmlEscaped(badge) +
         "</p>\n<p class=\"state-text\" id=\"state-text\">" + HtmlEscaped(state_text) + "</p>\n" +
         "<p class=\"log-missing\" id=\"log-missing\"" + (state.log_present() ? " hidden" : "") +
         ">The event log " + HtmlEscaped(log_path) +
         " cannot be read (not there yet?).</p>\n</header>\n<main>\n<p class=\"values-note\" "
         "id=\"values-note\"" +
         (past ? "" : " hidden") + ">" + HtmlEscaped(PastNote(state.phase())) +
         "</p>\n<section class=\"values" + (past ? " past" : "") + "\" id=\"values\">\n";
}

// The decimals and units here are repeated in the script's apply(); a change to one side alone
// makes the number switch format after the first refresh.
std::string PageValues(const RunState& state, double now_s, bool stale) {
  std::string html = Value("user", "User", state.user().empty() ? "-" : state.user());
  html += Value("start", "Started", StartText(state));
  html += Value("wanted", "Wanted current", Fixed(Cell(state, varnlog::kWantedCurrent), 2, "A"));
  html += Value("dmm", "Current by DMM", Fixed(Cell(state, varnlog::kCurrentByDmm), 4, "A"));
  html +=
      Value("psu", "Current by supply", Fixed(Cell(state, varnlog::kCurrentByPowerSupply), 4, "A"));
  html += Value("temperature", "Cable temperature",
                Fixed(Cell(state, varnlog::kCableTemp), 2, "\u00b0C"));
  html += Value("max-temperature", "Maximum temperature", MaxText(state));
  html += Value("extra", "Further temperatures", ExtraText(state));
  html += Value("resistance", "Resistance", Fixed(Cell(state, varnlog::kResistance), 5, "\u03a9"));
  html += Value("power", "Power", Fixed(Cell(state, varnlog::kPower), 4, "W"));
  html += Value("age", "Latest reading", Age(state.RowAge(now_s)), stale ? "stale" : "");
  html += Value("latest-row", "Latest row", LatestRowText(state));
  html += Value("change", "Current last changed", ChangeText(state));
  // The step and the expected end come as finished texts, and the script puts in the ones from the
  // status JSON as they are, so their wording is not repeated there.
  html += Value("step", "Step", StepText(state));
  html += Value("expected-end", "Expected end", ExpectedEndText(ExpectedEndOf(state)));
  return html;
}

// The plots, the last events and the footer.
std::string PageTail(const RunState& state, const std::string& log_path,
                     const std::string& heating_svg, const std::string& resistance_svg) {
  // Whatever stands before the svg tag, such as an XML declaration, is cut off, as it has no place
  // inside HTML. Both strings must contain the tag: without it find() gives npos and substr()
  // throws std::out_of_range.
  std::string html =
      "</section>\n<section class=\"plots\">\n<div class=\"plot\" id=\"plot-heating\">" +
      heating_svg.substr(heating_svg.find("<svg")) +
      "</div>\n<div class=\"plot\" id=\"plot-resistance\">" +
      resistance_svg.substr(resistance_svg.find("<svg")) +
      "</div>\n</section>\n<section class=\"events\">\n<h2>Last events</h2>\n<ol id=\"events\">\n";
  // The events keep the order the state gives them, as in the script, which replaces the whole
  // list on each refresh.
  for (const LoggedEvent& e : state.recent_events())
    html += "<li><span class=\"clock\">" + HtmlEscaped(e.clock) + "</span> " + HtmlEscaped(e.text) +
            "</li>\n";
  html += "</ol>\n</section>\n</main>\n<footer>\n<p>" + HtmlEscaped(log_path) +
          " \u00b7 <span id=\"counts\">" + std::to_string(state.rows()) + " rows, " +
          std::to_string(state.safety_stops()) + " safety stops, " +
          std::to_string(state.errors()) + " errors</span> \u00b7 <span id=\"updated\"></span>" +
          "</p>\n</footer>\n</body>\n</html>\n";
  return html;
}

}  // namespace

// A name in a <svg> inserted as it is: the plots escape their texts.
std::string PageHtml(const RunState& state, const std::string& log_path, double now_s,
                     const std::string& heating_svg, const std::string& resistance_svg) {
  // Worked out once for the badge and the age, so the two cannot disagree within one page. The
  // three parts read the state one after another, so it must not change until they are done.
  const bool stale = state.ReadOutsStopped(now_s);
  // A reading that outlived its measurement is marked as past: the note is shown and the numbers
  // turn grey. Before the first reading there is nothing to mark, whatever the phase.
  const bool past = state.phase() != RunPhase::Measuring && state.latest().has_value();
  return PageHead(state, log_path, stale, past) + PageValues(state, now_s, stale) +
         PageTail(state, log_path, heating_svg, resistance_svg);
}

const char* const kPageScript = R"js('use strict';
// Keeps the page up to date: the status every 2 s, the plots when they
// changed, the age of the latest reading every second. Texts from the log
// go in as text (textContent), never as markup.
(function () {
  const byId = (id) => document.getElementById(id);
  let plotVersion = Number(document.body.dataset.plotVersion);
  let status = null;
  let fetchedAt = 0;
  let offline = false;

  function put(id, value) {
    const element = byId(id);
    if (element && element.textContent !== value) element.textContent = value;
  }

  function fixed(value, decimals, unit) {
    return typeof value === 'number' ? value.toFixed(decimals) + ' ' + unit : 'not available';
  }

  function age(seconds) {
    if (typeof seconds !== 'number') return 'no reading yet';
    const s = Math.round(seconds);
    if (s < 120) return s + ' s ago';
    if (s < 7200) return Math.floor(s / 60) + ' min ago';
    return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min ago';
  }

  function showAge() {
    if (!status) return;
    const passed = (Date.now() - fetchedAt) / 1000;
    const seconds = typeof status.latest_age_s === 'number' ? status.latest_age_s + passed : null;
    put('age', age(seconds));
    const stale = status.measuring && typeof status.silent_after_s === 'number' &&
                  seconds !== null && seconds > status.silent_after_s;
    byId('age').parentElement.classList.toggle('stale', stale || status.read_outs_stopped);
    showBadge(stale || status.read_outs_stopped);
  }

  // The badge tells the truth first: silent read-outs, a monitor that does
  // not answer.
  function showBadge(silent) {
    const state = byId('state');
    if (offline) {
      put('state', 'the monitor does not answer');
      state.className = 'state state-offline';
    } else if (status && silent) {
      put('state', status.state_label + ' \u2013 read-outs stopped');
      state.className = 'state state-read_outs_stopped';
    } else if (status) {
      put('state', status.state_label);
      state.className = 'state state-' + status.state;
    }
  }

  function apply(s) {
    status = s;
    fetchedAt = Date.now();
    offline = false;
    put('state-text', s.state_event ? s.state_event.clock + ' \u2013 ' + s.state_event.text : '');
    document.title = 'varn monitor \u2013 ' + s.state_label;
    byId('log-missing').hidden = s.log.present;
    byId('values-note').hidden = !s.latest_is_last_of_run;
    put('values-note', 'The last reading of the run, not the present (' + s.state_label + ').');
    byId('values').classList.toggle('past', s.latest_is_last_of_run);
    const m = s.measurement;
    put('user', m.user || '-');
    put('start', m.number > 0 ? m.date + ' ' + m.clock + ' (measurement ' + m.number + ')' : '-');
    const r = s.latest || {};
    put('wanted', fixed(r.wanted_current_a, 2, 'A'));
    put('dmm', fixed(r.current_by_dmm_a, 4, 'A'));
    put('psu', fixed(r.current_by_powersupply_a, 4, 'A'));
    put('temperature', fixed(r.cable_temp_c, 2, '\u00b0C'));
    put('max-temperature', typeof s.max_temperature_c !== 'number' ? 'not known'
        : fixed(s.max_temperature_c, 1, '\u00b0C') + (typeof s.temperature_margin_c === 'number'
            ? ' (' + fixed(s.temperature_margin_c, 1, '\u00b0C') + ' below)' : ''));
    const extra = [1, 2, 3, 4, 5].map((i) => r['extra_temp_' + i + '_c']);
    put('extra', extra.every((v) => v === undefined) ? 'not taken'
        : extra.map((v) => typeof v === 'number' ? v.toFixed(1) + ' \u00b0C' : '-').join(' \u00b7 '));
    put('resistance', fixed(r.resistance_ohm, 5, '\u03a9'));
    put('power', fixed(r.power_w, 4, 'W'));
    put('latest-row', s.latest ? 'row ' + r.row + ' at ' + r.time_s + ' s' : 'none yet');
    const c = s.last_change;
    put('change', c ? fixed(c.current_a, 2, 'A') + ' at ' + c.clock + ' (' + c.time_s + ' s)'
                    : 'none yet');
    put('step', s.sweep.step_text);
    put('expected-end', s.sweep.expected_end_text);
    const list = byId('events');
    const items = s.events.map((e) => {
      const item = document.createElement('li');
      const clock = document.createElement('span');
      clock.className = 'clock';
      clock.textContent = e.clock;
      item.append(clock, ' ' + e.text);
      return item;
    });
    list.replaceChildren(...items);
    put('counts', s.log.rows + ' rows, ' + s.counts.safety_stops + ' safety stops, ' +
                  s.counts.errors + ' errors');
    put('updated', 'updated ' + new Date().toLocaleTimeString());
    showAge();
  }

  async function loadPlot(id, url) {
    const answer = await fetch(url, {cache: 'no-store'});
    if (!answer.ok) return;
    const svg = new DOMParser().parseFromString(await answer.text(), 'image/svg+xml');
    if (svg.documentElement.nodeName !== 'svg') return;
    byId(id).replaceChildren(document.importNode(svg.documentElement, true));
  }

  async function refresh() {
    try {
      const answer = await fetch('/api/status', {cache: 'no-store'});
      const s = await answer.json();
      apply(s);
      if (s.plot_version !== plotVersion) {
        await loadPlot('plot-heating', '/plot/heating-curve.svg');
        await loadPlot('plot-resistance', '/plot/resistance.svg');
        plotVersion = s.plot_version;
      }
      document.body.classList.remove('offline');
    } catch (e) {
      offline = true;
      document.body.classList.add('offline');
      showBadge(false);
    }
  }

  setInterval(refresh, 2000);
  setInterval(showAge, 1000);
  refresh();
})();
)js";

// The state- classes pair with the names PageHead() and the script build; state-offline is set by
// the script alone. The .stale rule has to stay below .value: both are single classes, so the
// later one decides the background. Giving .values-note or .log-missing a display value would
// override the hidden attribute and show them all the time. The footer's message hangs on the
// body's offline class, so it vanishes with the next good refresh.
const char* const kPageStyle = R"css(body {
  font-family: "DejaVu Sans", Verdana, Arial, sans-serif;
  margin: 0 auto;
  max-width: 1400px;
  padding: 0.5em 1em;
  color: #222;
  background: #fafafa;
}
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.2em 1em;
         position: sticky; top: 0; z-index: 1; background: #fafafa; }
h1 { font-size: 1.3em; margin: 0.3em 0; }
.state { font-weight: bold; padding: 0.1em 0.6em; border-radius: 0.3em; background: #ddd; margin: 0; }
.state-measuring { background: #cfe8cf; }
.state-safety_stop { background: #c0392b; color: #fff; }
.state-finished, .state-stopped_by_operator { background: #d6e4f0; }
.state-program_ended { background: #eee0c0; }
.state-read_outs_stopped, .state-offline { background: #c0392b; color: #fff; }
.values-note { background: #eee0c0; padding: 0.2em 0.6em; margin: 0.6em 0 0; }
.past .reading { color: #777; }
.state-text { margin: 0; color: #555; }
.log-missing { background: #f5d0c8; padding: 0.2em 0.6em; margin: 0; }
.values { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(13em, 100%), 1fr)); gap: 0.4em; margin: 0.6em 0; }
.value { background: #fff; border: 1px solid #ddd; border-radius: 0.3em; padding: 0.3em 0.6em; }
.label { display: block; font-size: 0.8em; color: #666; }
.reading { font-size: 1.2em; }
.stale { background: #c0392b; color: #fff; }
.stale .label { color: #fff; }
.plots { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(30em, 100%), 1fr)); gap: 0.6em; }
.plot svg { width: 100%; height: auto; border: 1px solid #ddd; background: #fff; }
.events ol { list-style: none; padding: 0; font-family: monospace; }
.clock { color: #666; }
footer { color: #666; font-size: 0.85em; }
.offline footer::after { content: " \2013 the monitor does not answer"; color: #c0392b; }
)css";

}  // namespace varn_monitor
