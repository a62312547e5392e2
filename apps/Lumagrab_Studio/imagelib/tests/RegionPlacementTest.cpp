// Region placement, clipping, the parent chain, copies and dumps.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZROI.h"

namespace {

// Checks how regions sit inside a parent image or region: clipping, the chain of children, copies,
// destruction, pixel geometry and the text dump. Most tests start from the 100 x 80 image of the
// fixture, attach regions to it, clear leftover state with Fresh, run one operation, then compare
// placement, error code and traced function names. All three are compared because an operation can
// fail and still change the placement, or succeed while silently clipping. Placements are read
// back through PlacementOf and chains through Children, so a failure prints values rather than
// addresses. The last test runs without the fixture, where no thread context exists.
struct Placement {
    int32_t x, y, width, height;
    friend bool operator==(const Placement&, const Placement&) = default;
};

Placement PlacementOf(const ZGenericROI& r)
{
    return { r.GetOrgX(), r.GetOrgY(), r.GetWidth(), r.GetHeight() };
}

// Lets a failed EXPECT_EQ print the four numbers. It sits in the same namespace as Placement so
// that GoogleTest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Placement& p)
{
    return os << "(" << p.x << ", " << p.y << ", " << p.width << " x " << p.height << ")";
}

// The children of `parent` in chain order.
std::vector<ZGenericROI*> Children(const ZGenericROI& parent)
{
    std::vector<ZGenericROI*> children;
    // The loop ends only on a null sibling, so it relies on the chain being free of cycles. The
    // pointers it collects own nothing and are valid only while the regions live.
    for (ZGenericROI* c = parent.GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        children.push_back(c);
    return children;
}

// Gives each test its own image. Regions declared in a test body are destroyed before this member,
// so they leave the chain while the image still exists.
class Region : public LibraryFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: without a thread context ZGetError answers
        // Z_ERROR_NO_CONTEXT, and the assertion below would stop every test.
        LibraryFixture::SetUp();
        image.SetSize(100, 80);
        ASSERT_EQ(ZGetError(), 0);
    }

    ZImageBW8 image;
};

TEST_F(Region, PlacementClipsIntoTheParent)
{
    // One row: place a region at `start`, run `step`, then expect this placement, code and list of
    // traced names. Code 0 with an empty list means that the step succeeded, even if it had to
    // clip.
    struct Case {
        const char* what;
        Placement start;
        std::function<void(ZROIBW8&)> step;
        Placement expected;
        int32_t code;
        Names traced;
    };
    // Clipping keeps the part inside the parent. Width 200 at x = 10 becomes 100 - 10 = 90, and
    // origin -5 with width 20 leaves 0 to 15, so width 15. When nothing is left, as with -30 + 20
    // = -10, the region falls back to the whole parent and reports an error. An origin of exactly
    // 100 is still accepted with width 0, while 150 is refused. That case is traced as SetWidth,
    // not SetOrgX, because the right edge is checked when the width is clipped.
    const std::vector<Case> cases = {
        { "negative width refused", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetWidth(-1); },
            { 10, 10, 20, 20 }, Z_ERROR_PARAMETER_OUT_OF_RANGE, { "ZROI::SetWidth" } },
        { "negative height refused", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetHeight(-1); },
            { 10, 10, 20, 20 }, Z_ERROR_PARAMETER_OUT_OF_RANGE, { "ZROI::SetHeight" } },
        { "width 0 accepted", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetWidth(0); }, { 10, 10, 0, 20 }, 0,
            {} },
        { "width clipped at the right edge", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetWidth(200); },
            { 10, 10, 90, 20 }, 0, {} },
        { "height clipped at the bottom", { 10, 30, 20, 20 }, [](ZROIBW8& r) { r.SetHeight(200); },
            { 10, 30, 20, 50 }, 0, {} },
        { "origin left of the parent cuts the region", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgX(-5); },
            { 0, 10, 15, 20 }, 0, {} },
        { "region entirely left of the parent", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgX(-30); },
            { 0, 0, 100, 80 }, Z_ERROR_ROI_OUT_OF_PARENT, { "ZROI::SetOrgX" } },
        { "region entirely above the parent", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgY(-21); },
            { 0, 0, 100, 80 }, Z_ERROR_ROI_OUT_OF_PARENT, { "ZROI::SetOrgY" } },
        { "origin beyond the right edge", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgX(150); },
            { 0, 0, 100, 80 }, Z_ERROR_ROI_OUT_OF_PARENT, { "ZROI::SetWidth" } },
        { "origin moved inside re-clips", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgX(90); },
            { 90, 10, 10, 20 }, 0, {} },
        { "origin above the parent cuts the region", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgY(-5); },
            { 10, 0, 20, 15 }, 0, {} },
        { "origin below the bottom edge", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgY(81); },
            { 0, 0, 100, 80 }, Z_ERROR_ROI_OUT_OF_PARENT, { "ZROI::SetHeight" } },
        { "origin moved down re-clips", { 10, 10, 20, 20 }, [](ZROIBW8& r) { r.SetOrgY(70); },
            { 10, 70, 20, 10 }, 0, {} },
        { "origin exactly on the edge gives width 0", { 0, 0, 10, 10 },
            [](ZROIBW8& r) { r.SetPlacement(100, 0, 10, 10); }, { 100, 0, 0, 10 }, 0, {} },
        { "placement beyond the right edge", { 0, 0, 1, 1 },
            [](ZROIBW8& r) { r.SetPlacement(120, 10, 50, 50); }, { 0, 0, 100, 50 }, Z_ERROR_ROI_OUT_OF_PARENT,
            { "ZROI::SetWidth" } },
        { "placement above and left", { 0, 0, 1, 1 }, [](ZROIBW8& r) { r.SetPlacement(-10, -10, 50, 50); },
            { 0, 0, 40, 40 }, 0, {} },
        { "size of both axes", { 10, 10, 5, 5 }, [](ZROIBW8& r) { r.SetSize(500, 60); }, { 10, 10, 90, 60 },
            0, {} },
        { "size of another region", { 10, 10, 5, 5 },
            [](ZROIBW8& r) {
                // Only the size is taken from the other region, which needs neither a parent nor
                // the same pixel type. The origin stays at 10, 10.
                ZROIC24 other;
                other.SetSize(30, 20);
                r.SetSize(other);
            },
            { 10, 10, 30, 20 }, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new region for each row, since a refused step can leave the region covering the whole
        // image.
        ZROIBW8 region;
        region.Attach(&image);
        region.SetPlacement(c.start.x, c.start.y, c.start.width, c.start.height);
        // Drops whatever the initial placement left behind, so that the code and the names below
        // come from the step alone.
        Fresh();
        c.step(region);
        EXPECT_EQ(PlacementOf(region), c.expected);
        EXPECT_EQ(ZGetError(), c.code);
        EXPECT_EQ(Traced(), c.traced);
    }
}

TEST_F(Region, ImagesRefuseRegionOperations)
{
    // Each call is refused under its own name. SetPlacement is traced as itself and not as one of
    // the axis setters, so it refuses before it passes anything on to them.
    const std::vector<std::pair<std::function<void()>, const char*>> steps = {
        { [&] { image.SetWidth(5); }, "ZROI::SetWidth" },
        { [&] { image.SetHeight(5); }, "ZROI::SetHeight" },
        { [&] { image.SetOrgX(5); }, "ZROI::SetOrgX" },
        { [&] { image.SetOrgY(5); }, "ZROI::SetOrgY" },
        { [&] { image.SetPlacement(1, 1, 5, 5); }, "ZROI::SetPlacement" },
        { [&] { image.Detach(); }, "ZROI::Detach" },
    };
    for (const auto& [step, name] : steps) {
        SCOPED_TRACE(name);
        Fresh();
        step();
        EXPECT_EQ(ZGetError(), Z_ERROR_NOT_FOR_IMAGE);
        EXPECT_EQ(Traced(), Names { name });
        // Checked after every step, because a refusal must leave the image at its full size and
        // origin.
        EXPECT_EQ(PlacementOf(image), (Placement { 0, 0, 100, 80 }));
    }

    ZImageBW8 other;
    other.SetSize(10, 10);
    Fresh();
    // Here the caller is an image, so it is the would-be child that is refused. The target's chain
    // must stay empty as well, not just the parent pointer of the caller.
    other.Attach(&image);
    EXPECT_EQ(ZGetError(), Z_ERROR_NOT_FOR_IMAGE);
    EXPECT_EQ(Traced(), Names { "ZROI::Attach" });
    EXPECT_EQ(other.GetParent(), nullptr);
    EXPECT_EQ(image.GetFirstChild(), nullptr);
}

TEST_F(Region, ShrinkingReclipsChildren)
{
    // Builds three levels: the image, then parent, then inside and beyond side by side, with
    // grandchild below inside. Each placement is relative to the direct parent.
    ZROIBW8 parent;
    parent.Attach(&image);
    parent.SetPlacement(0, 0, 60, 60);
    ZROIBW8 inside;
    inside.Attach(&parent);
    inside.SetPlacement(10, 10, 40, 40);
    ZROIC24 beyond; // children need not share the parent's pixel type
    beyond.Attach(&parent);
    beyond.SetPlacement(50, 50, 10, 10);
    ZROIBW8 grandchild;
    grandchild.Attach(&inside);
    grandchild.SetPlacement(5, 5, 30, 30);

    Fresh();
    // One call re-clips the whole subtree. With a width of 30, inside at x = 10 keeps 30 - 10 =
    // 20, and grandchild at x = 5 within it keeps 20 - 5 = 15. Heights are untouched.
    parent.SetWidth(30);
    EXPECT_EQ(PlacementOf(inside), (Placement { 10, 10, 20, 40 }));
    EXPECT_EQ(PlacementOf(grandchild), (Placement { 5, 5, 15, 30 }));
    // Its origin now lies beyond the new width: it covers the whole parent.
    EXPECT_EQ(PlacementOf(beyond), (Placement { 0, 0, 30, 60 }));
    // The parent's own change succeeded, yet the code is that of the child that fell out. A caller
    // can therefore see an error from SetWidth although the new width was applied.
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_OUT_OF_PARENT);
    EXPECT_EQ(Traced(), Names { "ZROI::SetWidth" });

    // The image's new size reaches every level.
    Fresh();
    // All origins still lie inside their shrunken parents, so nothing falls back and the code
    // stays 0. For example, inside at 10, 10 in a parent of 20 x 25 keeps 10 x 15.
    image.SetSize(20, 25);
    EXPECT_EQ(PlacementOf(parent), (Placement { 0, 0, 20, 25 }));
    EXPECT_EQ(PlacementOf(inside), (Placement { 10, 10, 10, 15 }));
    EXPECT_EQ(PlacementOf(grandchild), (Placement { 5, 5, 5, 10 }));
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Region, AttachAndDetachKeepTheChainInOrder)
{
    ZROIBW8 a, b, c;
    ZROIC24 colour;
    // Attach appends at the end of the chain, so the order of these calls is the order that
    // Children returns.
    for (ZROIBase* r : { static_cast<ZROIBase*>(&a), static_cast<ZROIBase*>(&b), static_cast<ZROIBase*>(&c) })
        r->Attach(&image);
    EXPECT_EQ(Children(image), (std::vector<ZGenericROI*> { &a, &b, &c }));

    // Removing from the middle has to link a to c. The sibling pointer of b must be cleared too,
    // or b would still lead into a chain it no longer belongs to.
    b.Detach();
    EXPECT_EQ(Children(image), (std::vector<ZGenericROI*> { &a, &c }));
    EXPECT_EQ(b.GetParent(), nullptr);
    EXPECT_EQ(b.GetNextSibling(), nullptr);
    // Removing the head is the other case: the image's first child pointer itself has to move on
    // to c.
    a.Detach();
    EXPECT_EQ(Children(image), (std::vector<ZGenericROI*> { &c }));
    // A region that comes back goes to the end and does not regain its earlier place before c.
    b.Attach(&image);
    EXPECT_EQ(Children(image), (std::vector<ZGenericROI*> { &c, &b }));

    // Attaching takes the parent's colour system; detaching keeps it.
    EXPECT_EQ(colour.GetColorSystem(), Z_COLOR_SYSTEM_RGB);
    colour.Attach(&image);
    EXPECT_EQ(colour.GetColorSystem(), Z_COLOR_SYSTEM_GRAY_LEVEL);
    colour.Detach();
    EXPECT_EQ(colour.GetColorSystem(), Z_COLOR_SYSTEM_GRAY_LEVEL);

    // Twice: refused, nothing changes.
    Fresh();
    // Attaching again to the same parent counts as having a parent. The chain must not gain a
    // second entry for c, which would corrupt the sibling links.
    c.Attach(&image);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_HAS_PARENT);
    EXPECT_EQ(Traced(), Names { "ZROI::Attach" });
    EXPECT_EQ(Children(image), (std::vector<ZGenericROI*> { &c, &b }));

    // Detaching an unattached region is no failure.
    Fresh();
    a.Detach();
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_TRUE(Traced().empty());

    // A region too big for its new parent is clipped without error.
    ZROIBW8 big;
    // Without a parent there is nothing to clip against, so 200 x 200 is kept until Attach cuts it
    // to 100 x 80. Origin 0, 0 lies inside the image, hence no error.
    big.SetSize(200, 200);
    Fresh();
    big.Attach(&image);
    EXPECT_EQ(PlacementOf(big), (Placement { 0, 0, 100, 80 }));
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Region, AttachRefusesALoop)
{
    ZROIBW8 outer, inner;
    outer.SetSize(10, 10);
    inner.Attach(&outer);
    // outer has no parent at this point, so this changes nothing. In particular inner stays its
    // child, which the second target below depends on.
    outer.Detach();
    // Tries the region itself and then its own child as the new parent. Either would close a ring
    // of parents, and a walk up to the top parent would never end.
    for (ZGenericROI* target : { static_cast<ZGenericROI*>(&outer), static_cast<ZGenericROI*>(&inner) }) {
        Fresh();
        outer.Attach(target);
        EXPECT_EQ(ZGetError(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(Traced(), Names { "ZROI::Attach" });
        EXPECT_EQ(outer.GetParent(), nullptr);
    }
    // The refusal has to come before the target's chain is touched, so inner must not have gained
    // outer as a child.
    EXPECT_EQ(Children(inner).size(), 0u);
}

TEST_F(Region, CloneWithChildrenCopiesTheSubtree)
{
    ZROIBW8 region;
    region.Attach(&image);
    region.SetPlacement(10, 5, 50, 40);
    region.SetTitle("outer");
    region.SetComment(u"\u00e9t\u00e9");
    region.SetMaskOffsets(true);
    // The mask rectangle is two rows high and gives two mask elements, one for each row. The
    // clone's mask is compared against this below.
    region.SetRectangleMask(1, 1, 3, 2);
    ZROIBW8 first, second;
    first.Attach(&region);
    first.SetPlacement(1, 2, 3, 4);
    second.Attach(&region);
    second.SetPlacement(5, 6, 7, 8);
    // Attached after region so that the end of the chain and the place right behind region are
    // different positions. The clone must land at the end.
    ZROIBW8 sibling;
    sibling.Attach(&image);

    // Clone hands back a heap object that its caller must delete, so a unique_ptr takes it at
    // once.
    std::unique_ptr<ZROIBW8> clone(region.Clone(true));
    ASSERT_NE(clone, nullptr);
    // Same parent, at the end of its chain.
    EXPECT_EQ(clone->GetParent(), &image);
    EXPECT_EQ(Children(image), (std::vector<ZGenericROI*> { &region, &sibling, clone.get() }));
    EXPECT_EQ(PlacementOf(*clone), PlacementOf(region));
    EXPECT_STREQ(clone->GetTitle(), "outer");
    // Compares pointers, not text: the clone needs its own title buffer, or destroying or
    // retitling one region would affect the other.
    EXPECT_NE(clone->GetTitle(), region.GetTitle());
    EXPECT_EQ(std::u16string(clone->GetCommentUnicode()), u"\u00e9t\u00e9");
    EXPECT_TRUE(clone->GetMaskOffsets());
    // An assertion rather than an expectation, because the next line reads element 1.
    ASSERT_EQ(clone->GetMask().GetNumElements(), 2u);
    EXPECT_EQ(clone->GetMask()[1].start, region.GetMask()[1].start);

    const std::vector<ZGenericROI*> copies = Children(*clone);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(PlacementOf(*copies[0]), (Placement { 1, 2, 3, 4 }));
    EXPECT_EQ(PlacementOf(*copies[1]), (Placement { 5, 6, 7, 8 }));
    for (ZGenericROI* copy : copies) {
        EXPECT_EQ(copy->GetParent(), clone.get());
        // Copied children are attached to the clone but not owned by it. Whoever asks for a deep
        // clone must also delete the copies.
        EXPECT_FALSE(copy->IsOwnedByParent());
    }
    // The originals stay where they were: copying the subtree must not move children over to the
    // clone.
    EXPECT_EQ(Children(region), (std::vector<ZGenericROI*> { &first, &second }));

    // The copies are not owned by the clone: the caller takes them back.
    std::vector<std::unique_ptr<ZGenericROI>> keep;
    // Takes ownership before the clone goes. Destroying the clone then only detaches the copies,
    // and the list deletes each of them once.
    for (ZGenericROI* copy : copies)
        keep.emplace_back(copy);
    clone.reset();
    for (const auto& copy : keep)
        EXPECT_EQ(copy->GetParent(), nullptr);

    // region still has two children here, so an empty chain shows that the flag alone decides
    // whether they are copied.
    std::unique_ptr<ZROIBW8> bare(region.Clone(false));
    EXPECT_EQ(bare->GetFirstChild(), nullptr);
}

TEST_F(Region, CopyToMovesTheDestinationNextToTheSource)
{
    ZROIBW8 source;
    source.Attach(&image);
    source.SetPlacement(3, 4, 5, 6);
    // Copying onto itself returns the same region with nothing changed. Going through the normal
    // path would first strip the destination, which here is also the source.
    EXPECT_EQ(source.CopyTo(&source, true), &source);
    EXPECT_EQ(PlacementOf(source), (Placement { 3, 4, 5, 6 }));

    ZImageBW8 elsewhere;
    elsewhere.SetSize(10, 10);
    ZROIBW8 destination;
    destination.Attach(&elsewhere);
    ZROIBW8 oldChild;
    oldChild.Attach(&destination);
    // Gives the destination one borrowed and one owned child, because the two kinds could be
    // treated differently when the old children leave.
    auto* owned = new ZROIBW8;
    owned->Attach(&destination);
    owned->SetOwnedByParent(true);

    // The destination leaves its own parent, joins the source's parent and takes over the
    // placement. The emptied chain of elsewhere shows that it was moved and is not listed twice.
    EXPECT_EQ(source.CopyTo(&destination, false), &destination);
    EXPECT_EQ(destination.GetParent(), &image);
    EXPECT_EQ(elsewhere.GetFirstChild(), nullptr);
    EXPECT_EQ(PlacementOf(destination), (Placement { 3, 4, 5, 6 }));
    // Its old children left it, the one it owned included: that one is not
    // destroyed under its holder, who deletes it.
    EXPECT_EQ(destination.GetFirstChild(), nullptr);
    EXPECT_EQ(oldChild.GetParent(), nullptr);
    EXPECT_EQ(owned->GetParent(), nullptr);
    EXPECT_FALSE(owned->IsOwnedByParent());
    // Detached and with its ownership flag cleared, the region now belongs to this test, so this
    // is its only delete.
    delete owned;
}

TEST_F(Region, CopyToAnAncestorIsRefused)
{
    // Copying onto an ancestor would take the region out of that ancestor's chain
    // and, as an owned child, destroy it in the middle of its own copy.
    ZROIBW8 parent;
    parent.Attach(&image);
    parent.SetPlacement(10, 10, 50, 50);
    // Heap-allocated because parent owns it and deletes it in its own destructor. The test never
    // deletes it.
    auto* child = new ZROIBW8;
    child->Attach(&parent);
    child->SetPlacement(5, 5, 10, 10);
    child->SetOwnedByParent(true);
    ZROIBW8 grandchild;
    grandchild.Attach(child);

    // Covers both the grandparent and the direct parent, so a check of just one level up would not
    // pass.
    for (ZROIBW8* ancestor : { &parent, static_cast<ZROIBW8*>(child) }) {
        Fresh();
        // A refused copy still returns the destination pointer. The return value cannot tell
        // success from failure; only the error code does.
        EXPECT_EQ(grandchild.CopyTo(ancestor, true), ancestor);
        EXPECT_EQ(ZGetError(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(Traced(), Names { "ZROI::CopyTo" });
    }
    // Every link and both placements must be as before, since a refusal halfway through would
    // already have detached something.
    EXPECT_EQ(parent.GetFirstChild(), child);
    EXPECT_EQ(child->GetParent(), &parent);
    EXPECT_EQ(grandchild.GetParent(), child);
    EXPECT_EQ(PlacementOf(parent), (Placement { 10, 10, 50, 50 }));
    EXPECT_EQ(PlacementOf(*child), (Placement { 5, 5, 10, 10 }));
}

TEST_F(Region, DestructionFreesOwnedChildrenOnly)
{
    // Declared outside the inner block so that it outlives its parent.
    ZROIBW8 survivor;
    {
        ZROIBW8 parent;
        parent.Attach(&image);
        survivor.Attach(&parent);
        auto* owned = new ZROIBW8;
        owned->Attach(&parent);
        // Ownership is set per child. This one is freed with parent at the end of the block, so
        // the test has no delete for it.
        owned->SetOwnedByParent(true);
    }
    // The dying parent must clear this pointer, or survivor would keep a dangling one. It must
    // also take itself out of the image's chain, as the next line checks.
    EXPECT_EQ(survivor.GetParent(), nullptr);
    EXPECT_EQ(image.GetFirstChild(), nullptr);
}

TEST_F(Region, UnattachedRegionHasNoPixels)
{
    ZROIBW8 region;
    region.SetSize(10, 10);
    // The pitch belongs to the image at the top of the parent chain. With no parent the lookup
    // fails, and it is GetTopParent that reports it, not GetPitch.
    EXPECT_EQ(region.GetPitch(), 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_NO_PARENT);
    EXPECT_EQ(Traced(), Names { "ZROI::GetTopParent" });

    Fresh();
    // Asking for a pixel address or for IsVoid is a quiet question: null and true are the answers,
    // and no error is set.
    EXPECT_EQ(region.GetImagePtr(0, 0), nullptr);
    EXPECT_TRUE(region.IsVoid());
    EXPECT_EQ(ZGetError(), 0);
    // Sets the code without a trace, so a caller has to look at ZGetError to notice the missing
    // memory.
    region.CheckImageMemory();
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_TRUE(Traced().empty());

    Fresh();
    EXPECT_EQ(region.GetSkip(), 0);
    // Names appear from the inside out: the lookup that failed comes first, then the function that
    // passed the failure on.
    EXPECT_EQ(Traced(), (Names { "ZROI::GetTopParent", "ZROI::GetSkip" }));

    Fresh();
    // Starts from values that no successful call would give, to show that the outputs are left
    // untouched on failure.
    float w = -1, h = -1;
    const ZUnit* unit = nullptr;
    region.GetPixelDimensions(&w, &h, &unit);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_NO_PARENT);
    EXPECT_EQ(Traced(), (Names { "ZROI::GetTopParent", "ZROI::GetPixelDimensions" }));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(unit, nullptr);

    // The bit offset needs a parent: the same report as GetTopParent, answer 0.
    Fresh();
    EXPECT_EQ(region.GetBitOffset(3, 1), 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_NO_PARENT);
    EXPECT_EQ(Traced(), Names { "ZROI::GetTopParent" });

    // A region's parent without memory leaves it without memory too.
    ZImageBW8 empty;
    // An image that was never sized has no pixel memory. It is declared after region and so
    // destroyed first, which means that region is still attached at that moment.
    region.Attach(&empty);
    Fresh();
    EXPECT_TRUE(region.IsVoid());
    region.CheckImageMemory();
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
}

TEST_F(Region, GeometryComesFromTheTopParent)
{
    ZImageBW8 wide;
    wide.SetSize(120, 10); // rows of 120 bytes
    ZROIBW8 region;
    region.Attach(&wide);
    region.SetPlacement(5, 2, 10, 7);
    EXPECT_EQ(region.GetPitch(), 120);
    // The skip is what remains of a row after the region's own pixels: 120 - 10 = 110 bytes.
    EXPECT_EQ(region.GetSkip(), 110);
    // Counts whole image rows and not just the region's pixels: pitch 120 times height 7.
    EXPECT_EQ(region.GetBufferSize(), 120 * 7);
    EXPECT_EQ(region.GetImagePtr(1, 1), wide.GetImagePtr(6, 3));

    ZROIBW8 nested;
    nested.Attach(&region);
    nested.SetPlacement(2, 3, 4, 4);
    // Origins add up along the chain: x is 1 + 2 + 5 = 8 and y is 0 + 3 + 2 = 5.
    EXPECT_EQ(nested.GetImagePtr(1, 0), wide.GetImagePtr(8, 5));
    EXPECT_EQ(nested.GetTotalOrgX(), 7);

    ZROI<ZBW1> bilevel;
    ZROIC24 colour;
    // A one-bit pixel is smaller than a byte, so the answer is 0. Code that multiplies or divides
    // by this value must treat such regions separately.
    EXPECT_EQ(bilevel.GetBytesPerPixel(), 0);
    EXPECT_EQ(colour.GetBytesPerPixel(), 3);

    ZImage<ZBW1> bits;
    bits.SetSize(64, 4);
    bilevel.Attach(&bits);
    bilevel.SetPlacement(10, 1, 20, 2);
    // Pixel 3 of the region is pixel 10 + 3 = 13 of the image row, which is bit 13 mod 8 = 5 of
    // its byte. The pointer checked next leads to that byte, and the two are only useful together.
    EXPECT_EQ(bilevel.GetBitOffset(3, 0), 5);
    EXPECT_EQ(bilevel.GetImagePtr(3, 0), bits.GetImagePtr(13, 1));
    // Here the row counts as 192 bits, so (192 - 20) >> 3 gives 21 whole bytes. The remaining 4
    // bits are dropped.
    EXPECT_EQ(bilevel.GetSkip(), (192 - 20) >> 3);

    // The forwarders reach the image's pixel size.
    region.SetPixelDimensions(0.5f, 0.25f, nullptr);
    float w = 0, h = 0;
    wide.GetPixelDimensions(&w, &h, nullptr);
    EXPECT_FLOAT_EQ(w, 0.5f);
    EXPECT_FLOAT_EQ(h, 0.25f);
    float rx = 0, ry = 0;
    // The resolution is the reciprocal of the pixel size: 1 / 0.5 = 2 and 1 / 0.25 = 4. A null
    // unit pointer is accepted when the caller doesn't need the unit.
    region.GetResolution(&rx, &ry, nullptr);
    EXPECT_FLOAT_EQ(rx, 2.0f);
    EXPECT_FLOAT_EQ(ry, 4.0f);
}

TEST_F(Region, SameSizeDepthTypeStopsAtTheFirstFailure)
{
    ZROIBW8 gray;
    gray.Attach(&image);
    gray.SetPlacement(0, 0, 10, 10);
    ZROIBW8 otherSize;
    otherSize.Attach(&image);
    // One row taller than gray and otherwise identical, so that only the size check can fail.
    otherSize.SetPlacement(0, 0, 10, 11);
    ZROIC24 colour;
    // Attaching gives this region the image's colour system, but its pixel depth stays different,
    // and the depth is what is compared.
    colour.Attach(&image);
    colour.SetPlacement(0, 0, 10, 10);
    ZROIBW8 twin;
    twin.Attach(&image);
    // Same size at another origin: the position plays no part in the comparison.
    twin.SetPlacement(5, 5, 10, 10);

    struct Case {
        const ZGenericROI* other;
        int32_t depthMask, dataTypeMask;
        int32_t code;
        Names traced;
    };
    // Every failing row breaks just one condition. A size mismatch is traced by SameSizeDepthType
    // alone, while the other checks run in helpers, whose names come first.
    const std::vector<Case> cases = {
        { &twin, 0x02, 1, 0, {} },
        { &otherSize, 0x02, 1, Z_ERROR_NOT_SAME_SIZE, { "ZROI::SameSizeDepthType" } },
        { &colour, 0x02, 1, Z_ERROR_NOT_SAME_DEPTH, { "ZROI::SameDepth", "ZROI::SameSizeDepthType" } },
        { &twin, 0x04, 1, Z_ERROR_INVALID_DEPTH, { "ZROI::PermittedDepth", "ZROI::SameSizeDepthType" } },
        { &twin, 0x02, 2, Z_ERROR_INVALID_DATA_TYPE,
            { "ZROI::PermittedDataType", "ZROI::SameSizeDepthType" } },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        // Starting from a foreign code lets the first row prove that success stores 0 and does not
        // merely leave the old code standing.
        ZSetError(77);
        boxes.Clear();
        EXPECT_EQ(gray.SameSizeDepthType(*c.other, c.depthMask, c.dataTypeMask), c.code);
        EXPECT_EQ(ZGetError(), c.code);
        EXPECT_EQ(Traced(), c.traced);
    }
}

TEST_F(Region, DumpWritesTheRegionAndItsChildren)
{
    ZROIBW8 outer;
    outer.Attach(&image);
    outer.SetPlacement(10, 20, 30, 40);
    outer.SetTitle("outer");
    ZROIBW8 inner;
    inner.Attach(&outer);
    inner.SetPlacement(1, 2, 3, 4);
    inner.SetAuthor("me");

    std::ostringstream os;
    outer.Dump(os, 2);
    std::string text = os.str();
    // Addresses differ from run to run, so each is replaced by a fixed label before the
    // comparison. The search resumes at the replaced spot and ends because a label never contains
    // an address.
    auto name = [&](const void* p, const std::string& label) {
        std::ostringstream address;
        address << p;
        for (size_t at = text.find(address.str()); at != std::string::npos; at = text.find(address.str(), at))
            text.replace(at, address.str().size(), label);
    };
    name(&image, "<image>");
    name(&outer, "<outer>");
    name(&inner, "<inner>");

    // Children are written between the sibling link and the region's own placement, each level
    // indented by three more columns. The closing mask and cursor part has no line break, so the
    // outer region's m_n32OrgX follows directly on the inner region's last line.
    const std::string expected = "  Dumping ZGenericROI( <outer>) : \n"
                                 "  m_pszAuthorASCII = NULL\n"
                                 "  m_pszCommentASCII = NULL\n"
                                 "  m_pszDateASCII = NULL\n"
                                 "  m_pszTitleASCII = outer\n"
                                 "  m_pParent = <image>\n"
                                 "  m_pSibling = 0\n"
                                 "  Dumping children : \n"
                                 "     Dumping ZGenericROI( <inner>) : \n"
                                 "     m_pszAuthorASCII = me\n"
                                 "     m_pszCommentASCII = NULL\n"
                                 "     m_pszDateASCII = NULL\n"
                                 "     m_pszTitleASCII = NULL\n"
                                 "     m_pParent = <outer>\n"
                                 "     m_pSibling = 0\n"
                                 "     Dumping children :  <NO CHILDREN TO DUMP>\n"
                                 "     m_n32OrgX = 1\n"
                                 "     m_n32OrgY = 2\n"
                                 "     m_n32Height = 4\n"
                                 "     m_n32Width = 3\n"
                                 "     m_eColorSystem = Z_COLOR_SYSTEM_GRAY_LEVEL\n"
                                 "     ( ZROI<Pixel>( <inner>) : m_bMaskOffsets = FALSE"
                                 "m_n32CursorX = 0m_n32CursorY = 0)"
                                 "  m_n32OrgX = 10\n"
                                 "  m_n32OrgY = 20\n"
                                 "  m_n32Height = 40\n"
                                 "  m_n32Width = 30\n"
                                 "  m_eColorSystem = Z_COLOR_SYSTEM_GRAY_LEVEL\n"
                                 "  ( ZROI<Pixel>( <outer>) : m_bMaskOffsets = FALSE"
                                 "m_n32CursorX = 0m_n32CursorY = 0)";
    EXPECT_EQ(text, expected);
}

// Outside process attach and detach a thread has no context: every operation still
// returns, and the code it would have set is simply not kept.
TEST(RegionWithoutContext, OperationsStillReturn)
{
    // Makes sure that no earlier test left the library attached, since the rest would then run
    // with a context and prove nothing.
    ASSERT_EQ(ZGetError(), Z_ERROR_NO_CONTEXT);
    ZImageBW8 image;
    // A refused size, a usable one, and below a pitch request without a parent: the failures have
    // nowhere to store their code, yet must return and leave the objects usable.
    image.SetSize(-1, 4);
    image.SetSize(8, 8);
    ZROIBW8 region;
    region.GetPitch();
    region.Attach(&image);
    region.SetPlacement(120, 10, 50, 50);
    region.SetEllipseMask(0, 0, 0, 0);
    // Origin 120 lies far outside the 8 x 8 image, so the fallback to the whole parent works
    // without a context too. The mask then has 8 elements, as many as the region has rows.
    EXPECT_EQ(PlacementOf(region), (Placement { 0, 0, 8, 8 }));
    EXPECT_EQ(region.GetMask().GetNumElements(), 8u);
}

} // namespace
