/*
 * Works out what ended each wait of the render thread and adds the waits up into a report. Spans
 * are first grouped by thread and name, and flows into render by name and arrival, so that each
 * wait can be matched by bisection. A match through a flow counts as explained, a match by timing
 * alone is kept apart as likely, and a wait with neither is still counted. The report then totals
 * the waits by kind and node and puts the longest into sentences. Results point into the trace,
 * which must outlive them unchanged.
 */
#include "engine/core/profile/critical_path.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "engine/core/profile/cpu_view.h"
#include "engine/core/profile/cpu_view_model.h"

namespace tessaro::audio_engine::profile::cpuview {
namespace {

using json = nlohmann::json;

constexpr double kTouch = 0.000001;        // a span contains a time this close to it
constexpr double kFlowAfterWait = 0.0001;  // a flow may arrive this long after the wait ended
constexpr double kRequestAfterWait = 0.001;  // a request may end this long after the wait ended
constexpr std::size_t kLongest = 20;
constexpr std::size_t kNodes = 15;

// Spans of one name on one thread, sorted by start (equal starts: later end first), with the running
// maximum of their ends, so that the first span containing a time is found by bisection.
class SpanList {
 public:
  // Add all spans first, then call seal once, and only then search; a span added later would be
  // neither sorted nor covered by maxEnd_.
  void add(const Span* span) { spans_.push_back(span); }
  void seal() {
    std::stable_sort(spans_.begin(), spans_.end(), [](const Span* a, const Span* b) {
      return a->start != b->start ? a->start < b->start : a->end > b->end;
    });
    maxEnd_.resize(spans_.size());
    // Ends of 10, 4 and 12 give maxima of 10, 10 and 12. The maxima never fall, which the
    // bisection in firstContaining relies on and the raw ends would not offer.
    for (std::size_t i = 0; i < spans_.size(); ++i) maxEnd_[i] = std::max(i > 0 ? maxEnd_[i - 1] : spans_[i]->end, spans_[i]->end);
  }
  // The first span (in sorted order) with start <= t + kTouch and end >= t - kTouch.
  const Span* firstContaining(double t) const {
    // Spans before this point have started by t, so only their ends remain to be checked.
    const auto startsAfter = std::upper_bound(spans_.begin(), spans_.end(), t + kTouch,
                                              [](double time, const Span* s) { return time < s->start; });
    const std::size_t candidates = static_cast<std::size_t>(startsAfter - spans_.begin());
    // The first maximum to reach t must have risen at that very span, so the span itself reaches
    // t. For spans 0 to 10, 2 to 4 and 5 to 12 and t = 11, the maxima 10, 10 and 12 lead to the
    // third.
    const auto reaches = std::lower_bound(maxEnd_.begin(), maxEnd_.begin() + static_cast<std::ptrdiff_t>(candidates),
                                          t - kTouch);
    const auto index = static_cast<std::size_t>(reaches - maxEnd_.begin());
    return index < candidates ? spans_[index] : nullptr;
  }

 private:
  std::vector<const Span*> spans_;
  std::vector<double> maxEnd_;
};

// lastArrivedBy bisects by end time, so its flows must have been sorted in this order.
struct ByEnd {
  bool operator()(const Flow* a, const Flow* b) const { return a->end < b->end; }
};

// The last flow whose end is at or before the limit, provided it ends at or after the earliest time.
const Flow* lastArrivedBy(const std::vector<const Flow*>& flows, double limit, double earliest) {
  // Finds the first flow past the limit and steps back one, so an arrival exactly at the limit
  // counts. With arrivals at 1, 3 and 5 and a limit of 4 the candidate is 3. If that one is too
  // early, the ones before it are as well.
  const auto after = std::upper_bound(flows.begin(), flows.end(), limit, [](double t, const Flow* f) { return t < f->end; });
  if (after == flows.begin()) return nullptr;
  const Flow* flow = *(after - 1);
  return flow->end >= earliest ? flow : nullptr;
}

struct WaitStats {
  double seconds = 0.0;
  double longest = 0.0;
  std::uint64_t count = 0;
  void add(double d) {
    seconds += d;
    longest = std::max(longest, d);
    ++count;
  }
};

}  // namespace

// Returns 0 when no thread is named "render", and explainRenderWaits then reports no waits.
std::int32_t renderThreadId(const Trace& trace) {
  for (const TraceThread& thread : trace.threads) {
    if (thread.name == "render") return thread.index;
  }
  return 0;
}

// Returns one entry per recognised wait, in trace order.
std::vector<RenderWait> explainRenderWaits(const Trace& trace) {
  const std::int32_t render = renderThreadId(trace);
  std::vector<RenderWait> waits;
  if (render == 0) return waits;
  std::map<std::pair<std::int32_t, std::string>, SpanList, std::less<>> spansOf;  // (thread, name)
  std::vector<const Span*> requests;
  for (const Span& span : trace.spans) {
    spansOf[{span.thread, span.name}].add(&span);
    if (span.name == "stretch request") requests.push_back(&span);
  }
  // Sealing has to follow the loop above and precede the first spanList search below.
  for (auto& [key, list] : spansOf) list.seal();
  // Holds the stretch requests of all threads by end time, for the fallback used when no reply
  // leads to one.
  std::stable_sort(requests.begin(), requests.end(), [](const Span* a, const Span* b) { return a->end < b->end; });
  std::unordered_map<std::string, std::vector<const Flow*>> flowsInto;
  for (const Flow& flow : trace.flows) {
    if (flow.toThread == render) flowsInto[flow.name].push_back(&flow);
  }
  for (auto& [name, flows] : flowsInto) std::stable_sort(flows.begin(), flows.end(), ByEnd{});
  // Returns a reference, so a name without flows needs an empty list that outlives the call.
  const auto flowsNamed = [&](const std::string& name) -> const std::vector<const Flow*>& {
    static const std::vector<const Flow*> none;
    const auto found = flowsInto.find(name);
    return found != flowsInto.end() ? found->second : none;
  };
  const auto spanList = [&](std::int32_t thread, const char* name) -> const SpanList* {
    const auto found = spansOf.find(std::make_pair(thread, std::string(name)));
    return found != spansOf.end() ? &found->second : nullptr;
  };

  for (const Span& w : trace.spans) {
    if (w.thread != render) continue;
    RenderWait wait;
    wait.wait = &w;
    if (w.name.starts_with("waitQueuedProcessAudioBatch")) {
      wait.kind = "track lanes";
      // The flow must arrive during the wait or just after it. For a wait from 2.000 to 2.010
      // seconds, arrivals from 1.999999 to 2.0101 qualify and the last one wins.
      wait.effectsFlow = lastArrivedBy(flowsNamed("effects batch"), w.end + kFlowAfterWait, w.start - kTouch);
    } else if (w.name.starts_with("waitProcessAudio")) {
      wait.kind = "master lane";
      wait.effectsFlow = lastArrivedBy(flowsNamed("master job"), w.end + kFlowAfterWait, w.start - kTouch);
    } else if (w.name == "feed wait") {
      wait.kind = "stretching";
      // The search begins where the surrounding prepareThrough span began, so replies that arrived
      // before this wait but within the same prepare are considered too. Without such a span it
      // begins at the wait.
      double t = w.start;
      if (const SpanList* prepare = spanList(render, "prepareThrough")) {
        if (const Span* around = prepare->firstContaining(t)) t = around->start;
      }
      const std::vector<const Flow*>& replies = flowsNamed("stretch reply");
      auto reply = std::lower_bound(replies.begin(), replies.end(), t - kTouch,
                                    [](const Flow* f, double time) { return f->end < time; });
      for (; reply != replies.end() && (*reply)->end <= w.end + kFlowAfterWait; ++reply) {
        const SpanList* asked = spanList((*reply)->fromThread, "stretch request");
        // The request is the span on the replying thread that was open when the reply's flow left
        // it.
        const Span* s = asked != nullptr ? asked->firstContaining((*reply)->start) : nullptr;
        // Among the replies' requests the one that finished last is kept, since render could not
        // go on before it. For a wait ending at 1.010, a request ending at 1.009 beats one ending
        // at 1.004, and one ending after 1.011 is refused.
        if (s != nullptr && (wait.flowSpan == nullptr || s->end > wait.flowSpan->end) &&
            s->end <= w.end + kRequestAfterWait) {
          wait.flowSpan = s;
        }
      }
      // With no request found through a reply, the last request to finish by the limit is taken
      // from any thread, provided it ended no earlier than the wait began. It goes into likelySpan
      // so that callers can tell it from a traced link.
      if (wait.flowSpan == nullptr) {
        const auto after = std::upper_bound(requests.begin(), requests.end(), w.end + kRequestAfterWait,
                                            [](double time, const Span* s) { return time < s->end; });
        if (after != requests.begin() && w.start <= (*(after - 1))->end) wait.likelySpan = *(after - 1);
      }
    } else {
      // Other spans on the render thread are not waits and give no entry.
      continue;
    }
    waits.push_back(wait);
  }
  return waits;
}

// Names the beat or block in which a wait fell, such as "beat 12". The enclosing render task is
// asked first, then the wait itself, and the result is empty if neither has such a number.
// renderTasks must be sorted by start.
std::string whereInRender(const std::vector<const Span*>& renderTasks, const Span& wait) {
  const auto numbered = [](const Span& span) -> std::string {
    // The order matters: a span that carries both numbers is named by its beat.
    for (const char* name : {"beat", "block"}) {
      if (const auto value = spanNumber(span, name)) return std::string(name) + " " + std::to_string(*value);
    }
    return {};
  };
  const auto after = std::upper_bound(renderTasks.begin(), renderTasks.end(), wait.start,
                                      [](double t, const Span* task) { return t < task->start; });
  // Only the last task to start by then is tested, and it counts only if it had not ended before
  // the wait began.
  if (after != renderTasks.begin() && wait.start <= (*(after - 1))->end) {
    if (std::string where = numbered(**(after - 1)); !where.empty()) return where;
  }
  return numbered(wait);
}

std::string formatMilliseconds(double seconds) {
  char text[32];
  // From 0.1 seconds up the decimals are dropped: 0.25 gives "250 ms" and 0.00312 gives "3.12 ms".
  std::snprintf(text, sizeof text, seconds >= 0.1 ? "%.0f ms" : "%.2f ms", seconds * 1000);
  return text;
}

// Turns the explained waits into the report. The caller supplies describeSpan, whose "text" field
// becomes the end of a wait's sentence. renderTasks must be sorted by start, as whereInRender
// bisects it.
json criticalPath(const Trace& trace, double duration, const std::vector<const Span*>& renderTasks,
                  const std::function<json(const Span&)>& describeSpan) {
  const std::vector<RenderWait> waits = explainRenderWaits(trace);
  double total = 0.0;
  std::uint64_t byFlow = 0;
  std::uint64_t likely = 0;
  std::map<std::string, WaitStats> kinds;
  std::map<std::string, WaitStats> nodes;
  for (const RenderWait& wait : waits) {
    const double d = wait.wait->end - wait.wait->start;
    total += d;
    if (wait.flowSpan != nullptr || wait.effectsFlow != nullptr) ++byFlow;
    if (wait.likelySpan != nullptr) ++likely;
    kinds[wait.kind].add(d);
    const Span* blocker = wait.flowSpan != nullptr ? wait.flowSpan : wait.likelySpan;
    std::string node;
    // The time goes to the blocker's first note, or to "master" for a master lane wait without
    // one. Other waits get no node, so the node rows can add up to less than the total.
    if (blocker != nullptr && !blocker->notes.empty()) {
      node = blocker->notes.front();
    } else if (wait.kind == "master lane") {
      node = "master";
    }
    if (!node.empty()) nodes[node].add(d);
  }

  // These pointers refer to elements of waits, which must not grow or be reordered from here on.
  std::vector<const RenderWait*> longest;
  for (const RenderWait& wait : waits) longest.push_back(&wait);
  const std::size_t kept = std::min(kLongest, longest.size());
  const auto length = [](const RenderWait* w) { return w->wait->end - w->wait->start; };
  std::partial_sort(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(kept), longest.end(),
                    [&](const RenderWait* a, const RenderWait* b) { return length(a) > length(b); });
  json longestWaits = json::array();
  for (std::size_t i = 0; i < kept; ++i) {
    const RenderWait& wait = *longest[i];
    const double d = length(&wait);
    const std::string where = whereInRender(renderTasks, *wait.wait);
    json entry = json{{"at", roundTo(wait.wait->start, 0.000001)},
                      {"seconds", roundTo(d, 0.000001)},
                      {"wait", wait.wait->name},
                      {"kind", wait.kind},
                      {"where", where}};
    std::string blockerText;
    if (const Span* blocker = wait.flowSpan != nullptr ? wait.flowSpan : wait.likelySpan) {
      json described = describeSpan(*blocker);
      blockerText = described.value("text", std::string());
      // True only for the fallback match, since likelySpan is set only where flowSpan stayed null.
      // The mark and the added text keep a guess from reading as a traced fact.
      if (blocker == wait.likelySpan) {
        described["likely"] = true;
        blockerText += " (likely: no reply's flow says; it finished last while render waited)";
      }
      entry["blocker"] = std::move(described);
    } else if (wait.effectsFlow != nullptr) {
      blockerText = "the effects library's " + wait.effectsFlow->name + " (its threads are not traced)";
      entry["blocker"] = json{{"task", wait.effectsFlow->name},
                              {"begin", roundTo(wait.effectsFlow->start, 0.000001)},
                              {"end", roundTo(wait.effectsFlow->end, 0.000001)},
                              {"text", blockerText}};
    } else {
      blockerText = wait.kind + " (nothing traced ended it)";
    }
    // Gives sentences such as "render beat 12 waited 3.12 ms on ..."; without a beat or block the
    // place is left out along with its space.
    entry["text"] = "render " + (where.empty() ? std::string() : where + " ") + "waited " + formatMilliseconds(d) +
                    " on " + blockerText;
    longestWaits.push_back(std::move(entry));
  }

  json kindRows = json::array();
  for (const auto& [kind, stats] : kinds) {
    kindRows.push_back(json{{"kind", kind},
                            {"seconds", roundTo(stats.seconds, 0.00001)},
                            {"count", stats.count},
                            {"longest", roundTo(stats.longest, 0.000001)}});
  }
  // A map cannot be ordered by its values, so the totals are copied out and sorted by time. The
  // stable sort leaves nodes with equal time in name order.
  std::vector<std::pair<std::string, WaitStats>> nodeList(nodes.begin(), nodes.end());
  std::stable_sort(nodeList.begin(), nodeList.end(),
                   [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
  json nodeRows = json::array();
  for (std::size_t i = 0; i < std::min(kNodes, nodeList.size()); ++i) {
    const auto& [node, stats] = nodeList[i];
    nodeRows.push_back(json{{"node", node},
                            {"seconds", roundTo(stats.seconds, 0.00001)},
                            {"count", stats.count},
                            {"longest", roundTo(stats.longest, 0.000001)}});
  }
  // No wait counts as both byFlow and likely, because likelySpan is set only without a flowSpan
  // and the effects flows belong to other kinds. The unsigned subtraction below therefore cannot
  // go under zero: 10 waits with 6 by flow and 3 likely leave 1.
  const auto count = static_cast<std::uint64_t>(waits.size());
  return json{{"waited", roundTo(total, 0.00001)},
              {"share", duration > 0 ? roundTo(total / duration, 0.00001) : 0.0},
              {"count", count},
              {"explained", json{{"byFlow", byFlow}, {"likely", likely}, {"not", count - byFlow - likely}}},
              {"kinds", std::move(kindRows)},
              {"nodes", std::move(nodeRows)},
              {"longest", std::move(longestWaits)}};
}

}  // namespace tessaro::audio_engine::profile::cpuview
