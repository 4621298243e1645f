/*
 * Wraps the default platform sync so that each event and thread it hands out names itself and
 * notes its set, reset, destruction or end to the trace of the calling thread. Waits and
 * hand-shakes reach the inner sync through innerOf, with the wrappers taken off. A thread started
 * here first runs Launch::run, which maps its thread id to its own trace before proc runs; threads
 * missing from that map lose their notes. One mutex guards the clock, the counters, the map and
 * the traces, and note takes it itself, so nothing may call note while holding it.
 */
#include "traced_sync.h"

namespace tarv::test {

class TracedSync::TracedEvent final : public platform::Event {
public:
    TracedEvent(TracedSync& sync, std::string name, std::unique_ptr<platform::Event> inner)
        : sync_(sync), name_(std::move(name)), inner_(std::move(inner))
    {
    }
    // The line is noted while the inner event still exists, so the destroy shows after every set
    // or reset of this event.
    ~TracedEvent() override { sync_.note("destroy " + name_); }
    void set() override
    {
        sync_.note("set " + name_);
        inner_->set();
    }
    void reset() override
    {
        sync_.note("reset " + name_);
        inner_->reset();
    }
    const std::string& name() const { return name_; }
    platform::Event& inner() { return *inner_; }

private:
    TracedSync& sync_;
    std::string name_;
    std::unique_ptr<platform::Event> inner_;
};

class TracedSync::TracedThread final : public platform::Thread {
public:
    TracedThread(TracedSync& sync, std::string name, std::unique_ptr<platform::Thread> inner)
        : sync_(sync), name_(std::move(name)), inner_(std::move(inner))
    {
    }
    ~TracedThread() override
    {
        // Noted before the inner reset joins, so "end" falls in the destroying thread's trace even
        // while the worker is still finishing.
        sync_.note("end " + name_);
        inner_.reset(); // joins
    }
    void join() override { inner_->join(); }
    const std::string& name() const { return name_; }
    platform::Thread& inner() { return *inner_; }

private:
    TracedSync& sync_;
    std::string name_;
    std::unique_ptr<platform::Thread> inner_;
};

// What a started thread runs first: it makes itself known, then runs proc.
struct TracedSync::Launch {
    TracedSync* sync;
    std::size_t trace;
    platform::ThreadProc proc;
    void* argument;

    // Runs on the new thread; launches_ keeps the Launch alive for the sync's whole life, because
    // this reads it after startThread has returned.
    static uint32_t run(void* parameter)
    {
        auto* launch = static_cast<Launch*>(parameter);
        {
            std::lock_guard lock(launch->sync->mutex_);
            // Registered before proc runs, so every note that proc makes finds this thread's
            // trace.
            launch->sync->traceOf_[std::this_thread::get_id()] = launch->trace;
        }
        return launch->proc(launch->argument);
    }
};

TracedSync::TracedSync(uint32_t startTick, uint32_t stepPerWake, uint32_t realCapMs)
    : inner_(platform::defaultSync()), stepPerWake_(stepPerWake), realCapMs_(realCapMs), tick_(startTick)
{
    // The constructing thread owns trace 0; ownerTrace reads it.
    traceOf_[std::this_thread::get_id()] = 0;
    traces_.resize(1);
}

TracedSync::~TracedSync() = default;

std::unique_ptr<platform::Event> TracedSync::createEvent()
{
    std::string name;
    {
        std::lock_guard lock(mutex_);
        // The lock is released before note, because note takes the same mutex.
        name = "E" + std::to_string(nextEvent_++);
    }
    note("create " + name);
    return std::make_unique<TracedEvent>(*this, name, inner_.createEvent());
}

uint32_t TracedSync::waitForAny(std::span<platform::Waitable* const> objects, uint32_t timeoutMs)
{
    std::vector<platform::Waitable*> inner;
    std::string names;
    for (platform::Waitable* object : objects) {
        inner.push_back(&innerOf(*object));
        names += (names.empty() ? "" : " ") + nameOf(*object);
    }
    // A time-out of 0 and kInfinite pass unchanged; any other is cut to realCapMs of real time.
    // Example: a 1000 ms wait with a cap of 20 waits 20 ms, and if nothing signals, the clock
    // moves by the full 1000.
    const uint32_t realTimeout = timeoutMs == platform::kInfinite || timeoutMs == 0 ? timeoutMs : realCapMs_;
    const uint32_t result = inner_.waitForAny(inner, realTimeout);
    {
        std::lock_guard lock(mutex_);
        // tick_ is unsigned and wraps past 0xFFFFFFFF, which gives the wrap-of-the-tick cases the
        // same arithmetic as a real tick count.
        tick_ += result == platform::kWaitTimeout ? timeoutMs : stepPerWake_;
    }
    note("wait " + names + " " + (timeoutMs == platform::kInfinite ? "INF" : std::to_string(timeoutMs)) + " -> " +
         (result == platform::kWaitTimeout ? "timeout" : std::to_string(result)));
    return result;
}

void TracedSync::signalAndWait(platform::Event& toSignal, platform::Waitable& toWaitFor)
{
    note("signalAndWait " + nameOf(toSignal) + " " + nameOf(toWaitFor));
    auto* event = dynamic_cast<TracedEvent*>(&toSignal);
    // Only the signalled object needs a TracedEvent check, because the inner call takes an Event;
    // this signal is noted only as the hand-shake, never as a "set".
    inner_.signalAndWait(event ? event->inner() : toSignal, innerOf(toWaitFor));
}

std::unique_ptr<platform::Thread> TracedSync::startThread(platform::ThreadProc proc, void* argument)
{
    std::string name;
    Launch* launch = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Names count launches_, so T0 is the first thread started; its trace sits at launches_
        // index + 1, which is what workerTrace(index) reads.
        name = "T" + std::to_string(launches_.size());
        traces_.emplace_back();
        launches_.push_back(std::make_unique<Launch>(Launch{this, traces_.size() - 1, proc, argument}));
        launch = launches_.back().get();
    }
    note("start " + name);
    // The launch record and its trace slot stay even when the inner start fails, so later thread
    // names also count the failed start.
    auto thread = inner_.startThread(&Launch::run, launch);
    if (!thread)
        return nullptr;
    return std::make_unique<TracedThread>(*this, name, std::move(thread));
}

uint32_t TracedSync::tickCount()
{
    std::lock_guard lock(mutex_);
    return tick_;
}

void TracedSync::sleep(uint32_t milliseconds)
{
    // The note comes before the lock because note takes mutex_ itself, and the mutex is not
    // recursive.
    note("sleep " + std::to_string(milliseconds));
    std::lock_guard lock(mutex_);
    tick_ += milliseconds;
}

void TracedSync::note(const std::string& line)
{
    std::lock_guard lock(mutex_);
    // Threads not started through this sync, such as a port's pump, have no entry and their lines
    // are dropped.
    const auto found = traceOf_.find(std::this_thread::get_id());
    if (found != traceOf_.end())
        traces_[found->second].push_back(line);
}

std::vector<std::string> TracedSync::ownerTrace() const
{
    std::lock_guard lock(mutex_);
    return traces_[0];
}

std::vector<std::string> TracedSync::workerTrace(std::size_t index) const
{
    std::lock_guard lock(mutex_);
    // An index past the started threads yields an empty trace instead of failing.
    return index + 1 < traces_.size() ? traces_[index + 1] : std::vector<std::string>{};
}

void TracedSync::clearTraces()
{
    std::lock_guard lock(mutex_);
    // Only the lines are cleared; the slots and the thread-id map stay, so later notes still land
    // in the same indices.
    for (auto& trace : traces_)
        trace.clear();
}

std::string TracedSync::nameOf(platform::Waitable& object)
{
    if (auto* event = dynamic_cast<TracedEvent*>(&object))
        return event->name();
    if (auto* thread = dynamic_cast<TracedThread*>(&object))
        return thread->name();
    return "?";
}

platform::Waitable& TracedSync::innerOf(platform::Waitable& object)
{
    if (auto* event = dynamic_cast<TracedEvent*>(&object))
        return event->inner();
    if (auto* thread = dynamic_cast<TracedThread*>(&object))
        return thread->inner();
    // Objects not made here go to the inner sync unchanged, and nameOf shows them as "?".
    return object;
}

} // namespace tarv::test
