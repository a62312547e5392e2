// The library's run time: error texts, thread contexts, traces and the pointer array.
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <win32/MessageBox.h>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZContextRegistry.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZLibraryLock.h"
#include "imagelib/ZPointerArray.h"
#include "imagelib/ZThreadContext.h"

namespace {

// The library as the studio runs it: attached on this thread, detached at the end.
class RunTime : public ::testing::Test {
protected:
    // The attach makes the test's thread the main thread and gives it a context with error code 0.
    void SetUp() override { ZProcessEntry(Z_PROCESS_ATTACH); }
    void TearDown() override
    {
        // Terminate comes before the detach. One test calls it in its body as well, so a second
        // call has to be harmless.
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }
};

bool IsUnknownCodeText(const char* text)
{
    // 20 is the length of the prefix including its final space, so the number that follows is
    // ignored.
    return std::strncmp(text, "Unknown error code: ", 20) == 0;
}

TEST(RunTimeText, QuotedAndBoundaryCodes)
{
    struct Case {
        int32_t code;
        const char* text;
    };
    // Codes 40000 to 42000 form the reserved band, both ends included. Just outside it the number
    // is printed as a signed 16-bit value: 39999 - 65536 = -25537 and 42001 - 65536 = -23535.
    // Small codes without an entry, such as 1 and 1001, are printed as they are.
    const Case cases[] = {
        { 0, "Success" },
        { Z_ERROR_INVALID_OPERATION, "Invalid operation - See Reference Manual" },
        { Z_ERROR_PARAMETER_OUT_OF_RANGE, "Parameter 1 out of range - See Reference Manual" },
        { Z_ERROR_FILE_ACCESS, "File access problems - Check file pathname and device state" },
        { Z_ERROR_FILE_READ, "File error while reading - Check file integrity, troubleshoot disk device" },
        { Z_ERROR_FILE_WRITE, "File error while writing - Check free disk space, troubleshoot disk device" },
        { Z_ERROR_ARCHIVE_OBJECT_TYPE,
            "The archive does not contain the correct object type - Check your archiving routines please." },
        { Z_ERROR_NO_MEMORY, "Unable to allocate memory - Fix memory leaks or release memory" },
        { Z_ERROR_NOT_SAME_SIZE, "Images not of the same size - Adjust image size( s)" },
        { Z_ERROR_ROI_NO_PARENT, "ROI has no parent image - Attach to an image" },
        { Z_ERROR_IMAGE_TOO_BIG, "Origin image too big - Use a smaller image" },
        { Z_ERROR_COLOR_LOOKUP, "Color lookup must be initialized - Use initialization method" },
        { Z_ERROR_NO_CONTEXT, "Cannot trace errors because of a system failure - Contact Technical Support" },
        { Z_ERROR_INTERNAL, "Internal error - Contact Technical Support" },
        { 40000, "Reserved error code" },
        { 41234, "Reserved error code" },
        { 42000, "Reserved error code" },
        { 39999, "Unknown error code: -25537" },
        { 42001, "Unknown error code: -23535" },
        { 1, "Unknown error code: 1" },
        { 1001, "Unknown error code: 1001" },
        { -5, "Unknown error code: -5" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ZGetErrorText(c.code), c.text) << c.code;
}

TEST(RunTimeText, EveryTableCodeHasItsOwnText)
{
    // The table holds 344 codes; every one of them has a fixed text, every other
    // 16-bit code outside the reserved band gets the unknown-code text.
    int tableCodes = 0;
    for (int32_t code = 0; code < 40000; ++code) {
        const char* text = ZGetErrorText(code);
        if (!IsUnknownCodeText(text)) {
            ++tableCodes;
            EXPECT_STRNE(text, "") << code;
            // A second lookup of the same code must give the same text.
            EXPECT_STREQ(text, ZGetErrorText(code)) << code;
        }
    }
    EXPECT_EQ(tableCodes, 344);
    // Samples of codes that have no entry, several of them inside ranges where neighbours might
    // have one.
    for (int32_t code : { 104, 105, 1001, 1037, 1211, 1503, 3007, 6504, 7002, 10502, 14010, 14117, 32764 })
        EXPECT_TRUE(IsUnknownCodeText(ZGetErrorText(code))) << code;
}

TEST(RunTimeText, UnknownTextIsPerThread)
{
    // Keeps only the pointer while another thread formats its own unknown code. A buffer shared
    // between threads would be overwritten and show -23535 here.
    const char* mine = ZGetErrorText(39999);
    std::string other;
    // Copied into a string inside the thread, because the text belongs to that thread and may not
    // outlive it.
    std::thread([&] { other = ZGetErrorText(42001); }).join();
    EXPECT_STREQ(mine, "Unknown error code: -25537");
    EXPECT_EQ(other, "Unknown error code: -23535");
}

TEST(RunTimeContext, NoContextBeforeAttachAndAfterDetach)
{
    // A plain TEST without the fixture, so the library isn't attached yet.
    EXPECT_EQ(ZGetThreadContext(), nullptr);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_CONTEXT);
    // Nothing fails without a context.
    EXPECT_EQ(ZSetError(Z_ERROR_PARAMETER_OUT_OF_RANGE), Z_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(ZClearError(), 0);
    ZSetTraceMode(0);
    EXPECT_EQ(ZTrace("ZROI::SetWidth"), Z_ERROR_NO_CONTEXT);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_CONTEXT);

    ZProcessEntry(Z_PROCESS_ATTACH);
    EXPECT_EQ(ZGetError(), 0);
    // Leaves a code behind before the detach, so that the 0 after the next attach proves a new
    // context and not a reused one.
    ZSetError(Z_ERROR_ROI_NO_PARENT);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_NO_PARENT);
    ZProcessEntry(Z_PROCESS_DETACH);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_CONTEXT);
    EXPECT_FALSE(ZContextRegistry::Exists());

    // A new attach starts the main thread afresh.
    ZProcessEntry(Z_PROCESS_ATTACH);
    EXPECT_EQ(ZGetError(), 0);
    ZProcessEntry(Z_PROCESS_DETACH);
}

TEST_F(RunTime, EntryReasonsAnswerOne)
{
    // A non-zero code serves as a marker: if any call below replaced or reset the main context, it
    // would be gone.
    ZSetError(Z_ERROR_NO_IMAGE_MEMORY);
    ZThreadContext* main = ZGetThreadContext();
    EXPECT_EQ(ZProcessEntry(Z_THREAD_ATTACH), 1);
    // An unknown reason also answers 1 and is otherwise ignored.
    EXPECT_EQ(ZProcessEntry(77), 1);
    // Thread detach never frees the main thread's context.
    EXPECT_EQ(ZProcessEntry(Z_THREAD_DETACH), 1);
    EXPECT_EQ(ZGetThreadContext(), main);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    // The thread attach on the main thread must not have registered a second context.
    EXPECT_EQ(ZContextRegistry::GetCount(), 1);
}

TEST_F(RunTime, MainContextStartsWithItsSettings)
{
    const ZThreadContext* context = ZGetThreadContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->m_n32ErrorCode, 0);
    EXPECT_EQ(context->m_n32TraceMode, 0);
    EXPECT_EQ(context->m_n32JpegQuality, 50);
    EXPECT_EQ(context->m_un8BilevelThreshold, 128);
    EXPECT_EQ(context->m_n32StripSize, 8192);
    EXPECT_TRUE(ZContextRegistry::Contains(context));
}

TEST_F(RunTime, TraceBoxByModeAndCode)
{
    struct Case {
        int32_t mode;
        int32_t code;
        bool box;
    };
    // A box needs both a mode other than 1 and a code that calls for one: 999 never shows a box,
    // in any of the three modes.
    const Case cases[] = {
        { 0, 999, false },
        { 0, Z_ERROR_INVALID_OPERATION, true },
        { 1, 999, false },
        { 1, Z_ERROR_INVALID_OPERATION, false },
        { 2, 999, false },
        { 2, Z_ERROR_INVALID_OPERATION, true },
    };
    for (const Case& c : cases) {
        // A recorder per row, so that the count starts at 0 and Last can only be this row's box.
        win32::ScopedMessageBoxRecorder recorder;
        ZSetTraceMode(c.mode);
        ZSetError(c.code);
        EXPECT_EQ(ZTrace("ZSerializer::Seek"), c.code);
        EXPECT_EQ(ZGetError(), c.code) << "mode " << c.mode << " code " << c.code;
        // Has to stop the test on a mismatch, because Last is read below only if a box was
        // recorded.
        ASSERT_EQ(recorder.Count(), c.box ? 1u : 0u) << "mode " << c.mode << " code " << c.code;
        if (c.box) {
            const win32::MessageBoxCall call = recorder.Last();
            EXPECT_EQ(call.text, "Function: ZSerializer::Seek\nInvalid operation - See Reference Manual");
            EXPECT_EQ(call.caption, "ZTrace");
            EXPECT_EQ(call.flags, MB_TASKMODAL | MB_ICONWARNING);
            EXPECT_EQ(call.owner, nullptr);
        }
    }
}

TEST_F(RunTime, SilentModeKeepsTheCode)
{
    win32::ScopedMessageBoxRecorder recorder;
    ZSetTraceMode(1);
    // ZReport stores the code and traces it in one call. In mode 1 just the box is left out; the
    // code is returned and kept.
    EXPECT_EQ(ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetTopParent"), Z_ERROR_ROI_NO_PARENT);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_NO_PARENT);
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(RunTime, NewThreadStartsCleanAndIsFreedAtItsEnd)
{
    // Gives the main thread a mode and a code that differ from the defaults, so anything inherited
    // by the worker would show up.
    ZSetTraceMode(1);
    ZSetError(Z_ERROR_ROI_OUT_OF_PARENT);
    std::atomic<const ZThreadContext*> seen { nullptr };
    int32_t firstError = -1;
    int32_t traceMode = -1;
    int32_t registered = 0;
    std::thread worker([&] {
        // The first call in a thread creates its context, so no explicit thread attach is needed.
        firstError = ZGetError();
        const ZThreadContext* context = ZGetThreadContext();
        traceMode = context->m_n32TraceMode;
        seen = context;
        registered = ZContextRegistry::Contains(context) ? 1 : 0;
        ZSetError(Z_ERROR_PARAMETER_OUT_OF_RANGE);
    });
    // After the join the worker's clean-up at thread end has run, and its plain variables can be
    // read without a race.
    worker.join();
    EXPECT_EQ(firstError, 0);
    EXPECT_EQ(traceMode, 0);
    EXPECT_EQ(registered, 1);
    // Gone from the registry once the thread ended (and freed: the leak checker
    // would report it otherwise). The main thread's state is its own.
    EXPECT_FALSE(ZContextRegistry::Contains(seen.load()));
    EXPECT_EQ(ZContextRegistry::GetCount(), 1);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_OUT_OF_PARENT);
    EXPECT_EQ(ZGetThreadContext()->m_n32TraceMode, 1);
}

TEST_F(RunTime, ThreadDetachFreesTheContextAtOnce)
{
    int32_t duringCount = 0;
    int32_t afterDetach = 0;
    int32_t afterAgain = -1;
    std::thread worker([&] {
        ZSetError(Z_ERROR_NO_MEMORY);
        // Two contexts: the main thread's and the one that ZSetError has just created here.
        duringCount = ZContextRegistry::GetCount();
        ZProcessEntry(Z_THREAD_DETACH);
        afterDetach = ZContextRegistry::GetCount();
        // A later call makes a fresh context.
        afterAgain = ZGetError();
    });
    worker.join();
    EXPECT_EQ(duringCount, 2);
    EXPECT_EQ(afterDetach, 1);
    EXPECT_EQ(afterAgain, 0);
    // The context made by that late call is freed when the thread ends, so just the main one is
    // left.
    EXPECT_EQ(ZContextRegistry::GetCount(), 1);
}

TEST_F(RunTime, AContextFromAnEarlierAttachCountsAsNone)
{
    // The promises force one fixed order: the worker stores a code, main detaches, the worker
    // reads, main attaches again, the worker reads once more. Without them the worker could read
    // on the wrong side of a detach or attach.
    std::promise<void> made, reattached;
    std::future<void> madeDone = made.get_future();
    std::shared_future<void> reattachedDone = reattached.get_future().share();
    int32_t beforeDetach = -1;
    int32_t whileDetached = -1;
    int32_t afterReattach = -1;
    std::promise<void> checkedDetached;
    std::future<void> checkedDetachedDone = checkedDetached.get_future();
    std::promise<void> detached;
    std::shared_future<void> detachedDone = detached.get_future().share();
    std::thread worker([&] {
        ZSetError(Z_ERROR_PARAMETER_OUT_OF_RANGE);
        beforeDetach = ZGetError();
        made.set_value();
        detachedDone.wait();
        // The worker's context dates from before the detach. It must not be used any more, so the
        // answer is Z_ERROR_NO_CONTEXT and not the stored code.
        whileDetached = ZGetError();
        checkedDetached.set_value();
        reattachedDone.wait();
        afterReattach = ZGetError();
    });
    madeDone.wait();
    EXPECT_EQ(ZContextRegistry::GetCount(), 2);
    ZProcessEntry(Z_PROCESS_DETACH);
    detached.set_value();
    checkedDetachedDone.wait();
    // Also needed for TearDown, which detaches again.
    ZProcessEntry(Z_PROCESS_ATTACH);
    reattached.set_value();
    worker.join();
    EXPECT_EQ(beforeDetach, Z_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(whileDetached, Z_ERROR_NO_CONTEXT);
    EXPECT_EQ(afterReattach, 0) << "the new slot starts empty on every thread";
    EXPECT_EQ(ZContextRegistry::GetCount(), 1);
}

TEST_F(RunTime, ContextsStayUsableAfterTerminate)
{
    // Removes the registry early; TearDown calls this a second time.
    ZTerminate();
    EXPECT_FALSE(ZContextRegistry::Exists());
    ZSetError(Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    int32_t workerError = -1;
    // A thread started after the registry is gone must still get a working context of its own.
    std::thread([&] {
        ZSetError(Z_ERROR_PARAMETER_OUT_OF_RANGE);
        workerError = ZGetError();
    }).join();
    EXPECT_EQ(workerError, Z_ERROR_PARAMETER_OUT_OF_RANGE);
}

TEST_F(RunTime, WorkerThreadsRaceThroughTheirContexts)
{
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                // Each thread stores its own value, 1000 to 1007, so a context shared by mistake
                // would show another thread's number.
                ZSetError(1000 + t);
                ZEnterLibraryLock();
                // Entered twice on purpose: the lock has to be re-entrant for the thread that
                // holds it, with one leave for each enter. Otherwise the thread would hang here.
                ZEnterLibraryLock();
                ZLeaveLibraryLock();
                ZLeaveLibraryLock();
                if (ZGetError() != 1000 + t)
                    ++wrong;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
    // All eight worker contexts must have left the registry, even though the threads end at nearly
    // the same time.
    EXPECT_EQ(ZContextRegistry::GetCount(), 1);
}

TEST(RunTimePointerArray, CapacityKeepsTheFirstItems)
{
    ZPointerArray array;
    int items[40];
    for (int& item : items)
        array.Append(&item);
    EXPECT_EQ(array.GetCount(), 40);
    // The capacity starts at 32, as the next test shows, and the 33rd item makes it grow to 64.
    EXPECT_EQ(array.GetCapacity(), 64);
    // Shrinking below the count cuts off the tail: items 0 to 2 stay, the other 37 pointers are
    // dropped. The ints they point to are not touched.
    array.SetCapacity(3);
    EXPECT_EQ(array.GetCount(), 3);
    EXPECT_EQ(array.GetCapacity(), 3);
    EXPECT_EQ(array.GetAt(2), &items[2]);
    array.SetCapacity(0);
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetCapacity(), 0);
}

TEST(RunTimePointerArray, RemoveAtMovesDownAndRefusesBadIndexes)
{
    ZPointerArray array;
    int a = 0, b = 0, c = 0;
    array.Append(&a);
    array.Append(&b);
    array.Append(&c);
    // Removing the first item moves the others down by one and leaves the capacity at 32.
    array.RemoveAt(0);
    EXPECT_EQ(array.GetCount(), 2);
    EXPECT_EQ(array.GetAt(0), &b);
    EXPECT_EQ(array.GetAt(1), &c);
    EXPECT_EQ(array.GetCapacity(), 32);
    // 2 is the first index past the end, since two items are left. The others cover a negative
    // index and one far outside.
    for (int32_t bad : { 2, -1, 100 }) {
        try {
            array.RemoveAt(bad);
            // Reached only if RemoveAt accepted the bad index without throwing.
            ADD_FAILURE() << bad;
        } catch (const Corvane::Ortelan::Exception& e) {
            EXPECT_EQ(e.GetErrorCode(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
        }
    }
    // The refused calls must not have changed the array. Find then gives the index after the move,
    // or -1 for an item that is gone.
    EXPECT_EQ(array.GetCount(), 2);
    EXPECT_EQ(array.GetAt(1), &c);
    EXPECT_EQ(array.Find(&a), -1);
    EXPECT_EQ(array.Find(&c), 1);
}

TEST(RunTimeException, WhatIsTheCodesText)
{
    try {
        throw Corvane::Ortelan::Exception(Z_ERROR_FILE_WRITE);
    } catch (const Corvane::Exception& e) {
        EXPECT_STREQ(e.What(), "File error while writing - Check free disk space, troubleshoot disk device");
    }
}

} // namespace
