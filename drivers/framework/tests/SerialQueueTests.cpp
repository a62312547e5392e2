// A serial port's request queue on the kernel layer: one current request, the rest
// waiting in order; cancellation of waiting requests, before and after they were
// queued, and the purge of every waiting one.
#include <framework/SerialQueue.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace fw;

namespace {

// An IRP as a driver receives it, whose completion the test sees.
struct TestIrp {
    DEVICE_OBJECT device = {};
    PIRP irp = nullptr;
    bool completed = false;
    NTSTATUS status = STATUS_PENDING;

    TestIrp()
    {
        irp = IoAllocateIrp(2, FALSE);
        IoSetCompletionRoutine(irp, Done, this, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(irp);
        // The driver's own location, below the completion routine's; a cancel names its
        // device.
        IoSetCompletionRoutine(irp, nullptr, nullptr, FALSE, FALSE, FALSE);
        IoSetNextIrpStackLocation(irp);
        IoGetCurrentIrpStackLocation(irp)->DeviceObject = &device;
    }
    ~TestIrp() { IoFreeIrp(irp); }
    TestIrp(const TestIrp&) = delete;
    TestIrp& operator=(const TestIrp&) = delete;

    static NTSTATUS Done(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<TestIrp*>(context);
        self->completed = true;
        self->status = irp->IoStatus.Status;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

// The owner's start routine: every request is left pending and recorded as current.
struct Owner {
    std::vector<PIRP> started;
    bool leavePending = true;

    static NTSTATUS Start(PVOID owner, PIRP irp)
    {
        auto* self = static_cast<Owner*>(owner);
        self->started.push_back(irp);
        if (self->leavePending) {
            IoMarkIrpPending(irp);
            return STATUS_PENDING;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
};

void Finish(PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

class SerialQueue : public ::testing::Test {
protected:
    void SetUp() override { KeInitializeSpinLock(&lock); }

    // The first request becomes current, the others wait behind it.
    void QueueAll(CSerialQueue& queue, std::initializer_list<TestIrp*> irps)
    {
        for (TestIrp* t : irps) {
            EXPECT_EQ(queue.StartOrQueue(t->irp, Owner::Start, &owner), STATUS_PENDING);
        }
    }
    // Ends the current request and lets the queue start the next.
    void Next(CSerialQueue& queue, PIRP current)
    {
        Finish(current);
        queue.StartNextQueued(Owner::Start, &owner);
    }

    KSPIN_LOCK lock;
    Owner owner;
};

TEST_F(SerialQueue, OneCurrentTheRestInOrder)
{
    CSerialQueue queue(&lock);
    TestIrp a, b, c;
    QueueAll(queue, { &a, &b, &c });
    ASSERT_EQ(owner.started.size(), 1u);
    Next(queue, a.irp);
    ASSERT_EQ(owner.started.size(), 2u);
    EXPECT_EQ(owner.started[1], b.irp);
    Next(queue, b.irp);
    EXPECT_EQ(owner.started[2], c.irp);
    Next(queue, c.irp);
    EXPECT_FALSE(queue.Busy());
    EXPECT_TRUE(a.completed && b.completed && c.completed);
}

TEST_F(SerialQueue, RequestsDoneAtStartLetTheNextIn)
{
    CSerialQueue queue(&lock);
    owner.leavePending = false;
    TestIrp a;
    EXPECT_EQ(queue.StartOrQueue(a.irp, Owner::Start, &owner), STATUS_SUCCESS);
    EXPECT_TRUE(a.completed);
    EXPECT_FALSE(queue.Busy());
}

TEST_F(SerialQueue, CancellingAWaitingRequest)
{
    CSerialQueue queue(&lock);
    TestIrp current, waiting, after;
    QueueAll(queue, { &current, &waiting, &after });
    EXPECT_TRUE(IoCancelIrp(waiting.irp));
    EXPECT_TRUE(waiting.completed);
    EXPECT_EQ(waiting.status, STATUS_CANCELLED);
    Next(queue, current.irp);
    ASSERT_EQ(owner.started.size(), 2u);
    EXPECT_EQ(owner.started[1], after.irp);
    Next(queue, after.irp);
}

TEST_F(SerialQueue, ARequestCancelledBeforeItWasQueued)
{
    CSerialQueue queue(&lock);
    TestIrp current, early;
    QueueAll(queue, { &current });
    early.irp->Cancel = TRUE;
    EXPECT_EQ(queue.StartOrQueue(early.irp, Owner::Start, &owner), STATUS_PENDING);
    EXPECT_TRUE(early.completed);
    EXPECT_EQ(early.status, STATUS_CANCELLED);
    Next(queue, current.irp);
    EXPECT_FALSE(queue.Busy());
}

TEST_F(SerialQueue, CancelQueuedEndsEveryWaitingRequestOnce)
{
    CSerialQueue queue(&lock);
    TestIrp current, w1, w2;
    QueueAll(queue, { &current, &w1, &w2 });
    queue.CancelQueued();
    EXPECT_EQ(w1.status, STATUS_CANCELLED);
    EXPECT_EQ(w2.status, STATUS_CANCELLED);
    EXPECT_FALSE(current.completed);
    // A cancel arriving after the queue let go of them finds no routine.
    EXPECT_FALSE(IoCancelIrp(w1.irp));
    // The current request still holds the queue: a newcomer waits behind it.
    EXPECT_TRUE(queue.Busy());
    TestIrp newcomer;
    QueueAll(queue, { &newcomer });
    EXPECT_EQ(owner.started.size(), 1u);
    Next(queue, current.irp);
    ASSERT_EQ(owner.started.size(), 2u);
    EXPECT_EQ(owner.started[1], newcomer.irp);
    Next(queue, newcomer.irp);
    EXPECT_FALSE(queue.Busy());
}

TEST_F(SerialQueue, CancelQueuedWithTheStatusGiven)
{
    CSerialQueue queue(&lock);
    TestIrp current, waiting;
    QueueAll(queue, { &current, &waiting });
    queue.CancelQueued(STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(waiting.status, STATUS_NO_SUCH_DEVICE);
    Next(queue, current.irp);
    EXPECT_FALSE(queue.Busy());
}

} // namespace
