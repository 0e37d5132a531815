// Uses each family of the installed library a little.
#include <KTBase/KTBase.h>

#include <cstdio>
#include <cstring>

namespace {

class Counted : public IKTRef {};

bool Objects() {
    Counted* counted = new Counted;
    if (counted == nullptr || counted->AddRef() != 2 || counted->Release() != 1)
        return false;
    delete counted;
    unsigned char* block = ZMKMalloc(3);
    std::memcpy(block, "ab", 3);
    block = static_cast<unsigned char*>(ZMKRealloc(block, 5000));
    const bool kept = block != nullptr && std::memcmp(block, "ab", 3) == 0;
    ZMKFree(block);
    return kept && KTGetProcessorNum() > 0;
}

bool Locks() {
    CKTMutex lock;
    CKTGuard hold(lock);
    return lock.Enter(0) == 1 && lock.Leave() != 0;
}

bool Events() {
    CKTEvent event(true);
    return event.Set() != 0 && event.Wait(1000) == 0 && event.Wait(1) == -2;
}

bool Strings() {
    CKTString text("client ");
    CKTString encoded;
    text.Append("%d", 7);
    const bool built =
        KTBASE64EncodeSTR(encoded, reinterpret_cast<const unsigned char*>(text.GetBuffer()),
                          text.GetLength()) == 1;
    return built && text == "client 7" && encoded == "Y2xpZW50IDc=";
}

bool Lists() {
    CKTListT<int> list;
    CKTQueue queue(1);
    int item = 7;
    void* got = nullptr;
    return list.AddTail(item) != nullptr && list.GetCount() == 1 && queue.Put(&item) == 0 &&
           queue.Put(&item) == -8 && queue.Get(got, 1000) == 0 && got == &item;
}

bool States() {
    IKTState state;
    return state.SetState(3) == 1u << 3 && state.CheckState(3) && state.ClearState(3) == 0;
}

bool Times() {
    CKTTime leapDay(true);
    return leapDay.SetTime(1709164800LL) && leapDay.GetMonth() == 2 && leapDay.GetDay() == 29;
}

int Hear(void* context, unsigned int cmd, void*, void*, void*) {
    *static_cast<unsigned int*>(context) = cmd;
    return 0;
}

bool Signals() {
    unsigned int heard = 0;
    IKTCallback callback(&heard, Hear);
    IKTSignal signal;
    return signal.Attach(&callback) == 0 && signal.Commit(nullptr, 7, nullptr, nullptr) == 1 &&
           heard == 7;
}

class Echo : public CKTThread {
public:
    ~Echo() override { ThreadStop(); }
    CKTEvent m_heard{true};

protected:
    unsigned int OnThread() override {
        CKTMessageT message;
        while (GetMessage(message, KT_INFINITE) == 0 && message.Command() != 1)
            m_heard.Set();
        return 0;
    }
};

bool Threads() {
    Echo echo;
    return echo.ThreadStart() == 0 && echo.PostMessage(7, nullptr, nullptr, 0) == 0 &&
           echo.m_heard.Wait(10000) == 0 && echo.ThreadStop() == 0;
}

class Beat : public CKTObject {
public:
    CKTEvent m_fired{true};
    int OnTimer(CKTObject*, unsigned int, void*, void*) { return m_fired.Set(); }
};

bool Timers() {
    if (IKTTimer::KTTimerInitialize() != 0)
        return false;
    Beat beat;
    IKTTimer* timer = IKTTimer::AcquireTimer();
    const bool fired =
        timer->Start(&beat, static_cast<KTSignalHandler>(&Beat::OnTimer), 10, 1, false) == 0 &&
        beat.m_fired.Wait(10000) == 0 && timer->Stop() == 0;
    timer->Release();
    return IKTTimer::KTTimerInvalidate() == 0 && fired;
}

bool Packets() {
    CPacket* packet = CPacket::Acquire(1500, 0);
    return packet != nullptr && packet->GetSize() == 2048 && packet->Release() == 0;
}

bool Streams() {
    const unsigned char stream[16] = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x65};
    return H26XFindNextNal(stream, sizeof(stream)) == 6;
}

bool Urls() {
    CKTUrl url("http://user:word@host:81/path");
    return !url.IsEmpty() && url.GetPort() == 81 && std::strcmp(url.GetIP(), "host") == 0;
}

bool MemoryDump() {
    KTMemoryDump(true);
    return true;
}

int g_failures = 0;

void Report(const char* family, bool works) {
    std::printf("%s: %s\n", family, works ? "ok" : "FAILED");
    g_failures += works ? 0 : 1;
}

}  // namespace

int main() {
    Report("objects", Objects());
    Report("locks", Locks());
    Report("events", Events());
    Report("strings", Strings());
    Report("lists", Lists());
    Report("states", States());
    Report("times", Times());
    Report("signals", Signals());
    Report("threads", Threads());
    Report("timers", Timers());
    Report("packets", Packets());
    Report("streams", Streams());
    Report("urls", Urls());
    Report("memory dump", MemoryDump());
    return g_failures;
}
