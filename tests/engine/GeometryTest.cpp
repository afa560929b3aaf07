// Keel::Geometry on Mesa: buffer upload, attribute set-up and the draw cache (checked by the
// GL state a draw leaves), index types and ranges (checked by pixels), mapping, failures.
#include "keel/Geometry.h"
#include "keel/Renderer.h"
#include "keel/World.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KeelTestUtil.h"
#include "gltools/QORTExtensions.h"
#include "testsupport/GLTestContext.h"

namespace
{

using namespace Keel;

// Two triangles: the first covers the left half of the screen, the second the right half.
// Each vertex: position (3 floats), normal (3 floats), uv (2 floats), bone indices (4 bytes),
// bone weights (4 floats).
struct Vertex
{
    float position[3];
    float normal[3];
    float uv[2];
    // Four bytes keep weights at offset 36, so the struct has no padding and its stride is 52
    // bytes (12 + 12 + 8 + 4 + 16).
    uint8_t bones[4];
    float weights[4];
};

// Vertices 0 to 2 form the left triangle and 3 to 5 the right one, so a draw range picks a side of
// the screen. The gap from -0.05 to 0.05 keeps the two from sharing pixels at the bottom edge.
const Vertex kVertices[6] = {
    { { -1, -1, 0 }, { 0, 0, 1 }, { 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } },
    { { -0.05f, -1, 0 }, { 0, 0, 1 }, { 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } },
    { { -1, 1, 0 }, { 0, 0, 1 }, { 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } },
    { { 0.05f, -1, 0 }, { 0, 0, 1 }, { 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } },
    { { 1, -1, 0 }, { 0, 0, 1 }, { 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } },
    { { 1, 1, 0 }, { 0, 0, 1 }, { 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } },
};

// Builds a description whose streams are picked by the bits of slots: 0x67 has bits 0, 1, 2, 5 and
// 6 set. Null indices with a count of 0 give an unindexed geometry over the same six vertices.
// indexSize is left alone here, since the Geometry constructor works it out from indexType.
GeometryDesc Desc(uint8_t slots, GLenum indexType, const void* indices, int32_t indexCount)
{
    GeometryDesc d;
    // Slots 3 and 4 reuse the normal's offset because Vertex has no field for them; a mask that
    // selects them still reads memory inside the vertex.
    const GeometryStream streams[kStreamCount] = {
        { GL_FLOAT, 3, offsetof(Vertex, position), 0 },
        { GL_FLOAT, 3, offsetof(Vertex, normal), 0 },
        { GL_FLOAT, 2, offsetof(Vertex, uv), 0 },
        { GL_FLOAT, 3, offsetof(Vertex, normal), 0 },
        { GL_FLOAT, 3, offsetof(Vertex, normal), 0 },
        { GL_UNSIGNED_BYTE, 4, offsetof(Vertex, bones), 0 },
        { GL_FLOAT, 4, offsetof(Vertex, weights), 0 },
    };
    // Slots whose bit is clear keep what GeometryDesc gives them by default, which is how a stream
    // is marked absent. With slots = 0x05 only entries 0 and 2 are copied.
    for (int i = 0; i < kStreamCount; ++i)
        if (slots & (1u << i))
            d.streams[i] = streams[i];
    d.stride = sizeof(Vertex);
    d.vertexCount = 6;
    // The description only points at this array, which lives as long as the program, so returning
    // it by value leaves no dangling pointer.
    d.vertexData = kVertices;
    d.indexType = indexType;
    d.indexData = indices;
    d.indexCount = indexCount;
    d.primitiveMode = GL_TRIANGLES;
    return d;
}

const uint8_t kIndices8[6] = { 0, 1, 2, 3, 4, 5 };
const uint16_t kIndices16[6] = { 0, 1, 2, 3, 4, 5 };
const uint32_t kIndices32[6] = { 0, 1, 2, 3, 4, 5 };

// googletest builds a new fixture for each test, so each one starts with its own GL context and
// default GL state. The draw cache is static and outlives those contexts, which is why it is reset
// at both ends of a test.
class GeometryGL : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test draws without a
        // context.
        ASSERT_TRUE(gl.Ok()) << gl.Error();
        // Loaded once the context exists; the mapping test looks up glMapBufferOES in this table.
        QORTExtensionTable::Instance().Load();
        // Positions go through unchanged as clip coordinates, and the fragment shader writes
        // white, so a drawn pixel reads 255 in red against the black clear colour.
        const char* vs = "attribute highp vec3 p; void main() { gl_Position = vec4(p, 1.0); }";
        const char* fs = "void main() { gl_FragColor = vec4(1.0); }";
        program = glCreateProgram();
        for (auto [type, src] : { std::make_pair(GL_VERTEX_SHADER, vs), std::make_pair(GL_FRAGMENT_SHADER, fs) })
        {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &src, nullptr);
            glCompileShader(s);
            glAttachShader(program, s);
            // This only marks the shader for deletion: while attached it stays alive, and it goes
            // when the program is deleted.
            glDeleteShader(s);
        }
        // An attribute binding takes effect at the next link, so it must come before
        // glLinkProgram. Location 0 matches stream slot 0, the position.
        glBindAttribLocation(program, 0, "p");
        glLinkProgram(program);
        glUseProgram(program);
        // With culling and depth testing off, neither winding nor earlier depth values can hide a
        // triangle, so the pixels depend on the draw range alone.
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        Clear();
        Geometry::InvalidateDrawCache();
    }
    void TearDown() override
    {
        // Runs while gl still exists, as members are destroyed after TearDown; the next test must
        // not find a geometry remembered from this context.
        Geometry::InvalidateDrawCache();
        glDeleteProgram(program);
    }
    static void Clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Whether the pixel at the given fraction of the width, near the bottom (where both
    // triangles are wide), was drawn.
    bool Drawn(float xFraction) const
    {
        // On the 32 by 32 target, 0.25 gives column 8 and 0.75 column 24, both read in row 2, well
        // inside the left and right triangles.
        const int x = static_cast<int>(xFraction * gl.Width());
        return ReadPixelsRGBA(x, gl.Height() / 16, 1, 1)[0] == 255;
    }
    static GLint Get(GLenum what)
    {
        // A failed query leaves v untouched, so it reads as 0 rather than as garbage.
        GLint v = 0;
        glGetIntegerv(what, &v);
        return v;
    }
    static GLint Attrib(int location, GLenum what)
    {
        GLint v = 0;
        glGetVertexAttribiv(location, what, &v);
        return v;
    }
    // Bit i stands for attribute location i, the same layout as StreamMask() and the slots
    // argument of Desc(), so the masks can be compared directly.
    uint8_t EnabledMask() const
    {
        uint8_t mask = 0;
        for (int i = 0; i < kStreamCount; ++i)
            if (Attrib(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED))
                mask |= 1u << i;
        return mask;
    }

    GLTestContext gl{ GLTestContextDesc{ 32, 32 } };
    GLuint program = 0;
};

TEST_F(GeometryGL, ConstructorRecordsPresentSlotsAndIndexSize)
{
    // GL_FLOAT is not an index type; it shows that an unknown type falls back to a size of 2.
    const std::pair<GLenum, int> types[] = { { GL_UNSIGNED_BYTE, 1 }, { GL_UNSIGNED_SHORT, 2 }, { GL_UNSIGNED_INT, 4 }, { GL_FLOAT, 2 } };
    for (const auto& t : types)
    {
        GeometryDesc d = Desc(0x67, t.first, nullptr, 0);
        // A deliberately wrong size, to show that the constructor replaces it with the one derived
        // from indexType.
        d.indexSize = 99;
        Geometry g(d);
        EXPECT_EQ(g.Desc().indexSize, t.second);
        EXPECT_EQ(g.StreamMask(), 0x67);
        ASSERT_EQ(g.ActiveCount(), 5);
        const int slots[5] = { 0, 1, 2, 5, 6 };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(g.ActiveSlot(i), slots[i]);
        // Load() has not been called, so there is no vertex buffer object yet.
        EXPECT_EQ(g.VertexBuffer(), nullptr);
    }
}

TEST_F(GeometryGL, FirstDrawEnablesExactlyThePresentStreams)
{
    Geometry g(Desc(0x67, GL_UNSIGNED_SHORT, kIndices16, 6));
    ASSERT_TRUE(g.Load());
    // Leave the opposite state behind: absent locations on, present ones off.
    for (int i = 0; i < kStreamCount; ++i)
        (0x67 & (1 << i)) ? glDisableVertexAttribArray(i) : glEnableVertexAttribArray(i);
    ASSERT_TRUE(g.DrawAll());
    EXPECT_EQ(EnabledMask(), 0x67);
    EXPECT_EQ(Geometry::DrawCache(), &g);
    // Streams 5 and 6 are set up from slots 5 and 6.
    EXPECT_EQ(Attrib(5, GL_VERTEX_ATTRIB_ARRAY_SIZE), 4);
    EXPECT_EQ(Attrib(5, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_UNSIGNED_BYTE);
    // Unnormalised bytes reach a shader as whole numbers, so bone index 2 arrives as 2.0 and not
    // as 2/255.
    EXPECT_EQ(Attrib(5, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_FALSE);
    EXPECT_EQ(Attrib(6, GL_VERTEX_ATTRIB_ARRAY_SIZE), 4);
    EXPECT_EQ(Attrib(6, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_FLOAT);
    for (int loc : { 0, 5, 6 })
    {
        EXPECT_EQ(Attrib(loc, GL_VERTEX_ATTRIB_ARRAY_STRIDE), static_cast<GLint>(sizeof(Vertex)));
        // Each attribute keeps the array buffer that was bound when its pointer was set, so this
        // shows which buffer it reads from, whatever is bound now.
        EXPECT_EQ(Attrib(loc, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(g.VertexBuffer()->name));
    }
    void* pointer = nullptr;
    glGetVertexAttribPointerv(6, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    // With a buffer bound, the attribute pointer is a byte offset into it, here 36.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), offsetof(Vertex, weights));
    EXPECT_TRUE(Drawn(0.25f));
    EXPECT_TRUE(Drawn(0.75f));
}

TEST_F(GeometryGL, SecondDrawOfTheSameGeometrySetsNothingUp)
{
    Geometry g(Desc(0x07, GL_UNSIGNED_SHORT, kIndices16, 6));
    ASSERT_TRUE(g.Load());
    ASSERT_TRUE(g.DrawAll());

    // Change what the first draw set up, in ways the second draw can still run with.
    GLuint other[2];
    glGenBuffers(2, other);
    glBindBuffer(GL_ARRAY_BUFFER, other[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, other[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices16), kIndices16, GL_STATIC_DRAW);
    // Moves attribute 1 to other[0] with a stride of 12 in place of 52, a trace that a repeated
    // set-up would wipe out. Location 0 still reads g's buffer, and other[1] holds the same
    // indices, so the draw stays valid.
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glDisableVertexAttribArray(2);

    ASSERT_TRUE(g.Draw(0, 6));
    EXPECT_EQ(Get(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(other[0]));
    EXPECT_EQ(Get(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(other[1]));
    EXPECT_EQ(Attrib(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 12);
    EXPECT_EQ(Attrib(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(other[0]));
    EXPECT_EQ(Attrib(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);

    // Forgetting the cache makes the next draw set everything up again.
    Geometry::InvalidateDrawCache();
    ASSERT_TRUE(g.Draw(0, 6));
    EXPECT_EQ(Get(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(g.VertexBuffer()->name));
    EXPECT_EQ(Get(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(g.IndexBuffer()->name));
    EXPECT_EQ(Attrib(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE), static_cast<GLint>(sizeof(Vertex)));
    EXPECT_EQ(EnabledMask(), 0x07);
    glDeleteBuffers(2, other);
}

TEST_F(GeometryGL, OtherGeometryWithTheSameStreamsKeepsEnablesButBindsItsBuffers)
{
    Geometry a(Desc(0x03, GL_UNSIGNED_SHORT, kIndices16, 6));
    Geometry b(Desc(0x03, GL_UNSIGNED_SHORT, kIndices16, 6));
    Geometry c(Desc(0x05, GL_UNSIGNED_SHORT, kIndices16, 6));
    // All three load before the first draw because Load() clears the draw cache. A load in between
    // would force a full set-up and the comparison of masks would not be exercised.
    ASSERT_TRUE(a.Load() && b.Load() && c.Load());
    ASSERT_TRUE(a.DrawAll());
    glDisableVertexAttribArray(1);  // equal masks: nothing re-enables it
    glEnableVertexAttribArray(4);   // nor disables this one
    ASSERT_TRUE(b.DrawAll());
    // From 0x03, switching location 1 off and 4 on by hand gives 0x11; the draw of b leaves both
    // changes in place.
    EXPECT_EQ(EnabledMask(), 0x11);
    EXPECT_EQ(Get(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(b.VertexBuffer()->name));
    EXPECT_EQ(Get(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(b.IndexBuffer()->name));
    EXPECT_EQ(Attrib(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(b.VertexBuffer()->name));

    // A different mask changes only the locations whose presence differs (1 off, 2 on).
    glEnableVertexAttribArray(1);
    // Together with the line above this restores 0x03, the state the cache stands for. Going to
    // 0x05 then touches 0x03 ^ 0x05 = 0x06, that is locations 1 and 2.
    glDisableVertexAttribArray(4);
    ASSERT_TRUE(c.DrawAll());
    EXPECT_EQ(EnabledMask(), 0x05);
}

TEST_F(GeometryGL, DrawRangeStartsAtFirstTimesIndexSize)
{
    struct Case { GLenum type; const void* indices; };
    const Case cases[] = { { GL_UNSIGNED_BYTE, kIndices8 }, { GL_UNSIGNED_SHORT, kIndices16 }, { GL_UNSIGNED_INT, kIndices32 }, { 0, nullptr } };
    for (const Case& c : cases)
    {
        // The last case has no indices: its type 0 is swapped for a valid one and the count is 0,
        // so Draw() ranges count vertices instead.
        Geometry g(Desc(0x01, c.type ? c.type : GL_UNSIGNED_SHORT, c.indices, c.indices ? 6 : 0));
        ASSERT_TRUE(g.Load());
        if (!c.indices)
        {
            EXPECT_EQ(g.IndexBuffer()->name, 0u) << "an unindexed geometry has no GL index buffer";
        }
        Clear();
        // Starting at index 3 means a byte offset of 3, 6 or 12 for index sizes 1, 2 and 4. A
        // wrong size would fetch other indices and the right triangle would not appear alone.
        ASSERT_TRUE(g.Draw(3, 3)) << c.type;
        EXPECT_FALSE(Drawn(0.25f)) << c.type;
        EXPECT_TRUE(Drawn(0.75f)) << c.type;
        // Without a second clear the right triangle's pixels would remain and the next check on
        // that side would fail.
        Clear();
        ASSERT_TRUE(g.Draw(0, 3)) << c.type;
        EXPECT_TRUE(Drawn(0.25f)) << c.type;
        EXPECT_FALSE(Drawn(0.75f)) << c.type;
    }
}

TEST_F(GeometryGL, DrawAllOfAnEmptyGeometryDrawsNothing)
{
    GeometryDesc d = Desc(0x01, GL_UNSIGNED_SHORT, nullptr, 0);
    // The vertex data pointer is still set, so it is the count of 0 that makes the geometry empty.
    // Load() succeeds without creating a GL buffer, and the draw reports false without entering
    // the cache.
    d.vertexCount = 0;
    Geometry g(d);
    ASSERT_TRUE(g.Load());
    EXPECT_EQ(g.VertexBuffer()->name, 0u);
    EXPECT_FALSE(g.DrawAll());
    EXPECT_FALSE(Drawn(0.25f));
    EXPECT_EQ(Geometry::DrawCache(), nullptr);
}

TEST_F(GeometryGL, MappedWritesAndCountOverridesReachTheDraw)
{
    if (!QORTExtensionTable::Instance().glMapBufferOES)
        GTEST_SKIP() << "driver lacks GL_OES_mapbuffer";
    GeometryDesc d = Desc(0x01, GL_UNSIGNED_SHORT, nullptr, 0);
    d.vertexUsage = GL_DYNAMIC_DRAW;
    Geometry g(d);
    ASSERT_TRUE(g.Load());
    void* vertices = nullptr;
    ASSERT_TRUE(g.Map(&vertices, nullptr));
    ASSERT_NE(vertices, nullptr);
    // Move the right triangle to the front of the buffer, then draw only 3 vertices.
    std::vector<Vertex> moved(kVertices, kVertices + 6);
    // Exchanges vertices 0 to 2 with 3 to 5, leaving the left triangle in the second half of the
    // buffer.
    std::swap_ranges(moved.begin(), moved.begin() + 3, moved.begin() + 3);
    memcpy(vertices, moved.data(), sizeof(kVertices));
    // The 3 replaces the vertex count, so DrawAll() stops after the right triangle. With the
    // original 6 the left one would be drawn too.
    ASSERT_TRUE(g.Unmap(3, -1));
    EXPECT_EQ(g.VertexBuffer()->mapped, nullptr);
    ASSERT_TRUE(g.DrawAll());
    EXPECT_FALSE(Drawn(0.25f));
    EXPECT_TRUE(Drawn(0.75f));

    // Mapping an index buffer that does not exist fails and leaves nothing mapped.
    void* indices = nullptr;
    EXPECT_FALSE(g.Map(&vertices, &indices));
    EXPECT_EQ(g.VertexBuffer()->mapped, nullptr);
    // The failed mapping may leave GL errors behind, and glGetError hands them out one at a time,
    // hence the loop.
    while (glGetError() != GL_NO_ERROR) {}
}

TEST_F(GeometryGL, UploadAndDrawFailuresAreLoggedAndReported)
{
    keeltest::LogRecorder log;
    // The renderer holds a pointer to the world, so the world is declared first and destroyed
    // last.
    World world{ WorldDesc() };
    Renderer renderer(&world);
    GeometryDesc bad = Desc(0x01, GL_UNSIGNED_SHORT, kIndices16, 6);
    bad.vertexUsage = GL_FLOAT;  // not a usage: glBufferData fails
    EXPECT_EQ(renderer.AddGeometry(bad), nullptr);
    EXPECT_EQ(renderer.GeometryCount(), 0u);
    EXPECT_TRUE(log.Contains("[ KEEL ] ERROR : glBufferData failed in Geometry::Load.\n"));

    GeometryDesc badMode = Desc(0x01, GL_UNSIGNED_SHORT, nullptr, 0);
    // Load() only fills buffers and does not notice the invalid mode; it is the draw call that GL
    // rejects. The indexed case below repeats this through glDrawElements.
    badMode.primitiveMode = 0x1234;
    Geometry g(badMode);
    ASSERT_TRUE(g.Load());
    EXPECT_FALSE(g.DrawAll());
    EXPECT_TRUE(log.Contains("[ KEEL ] ERROR : glDrawArrays failed in Geometry::Draw.\n"));
    EXPECT_EQ(Geometry::DrawCache(), nullptr) << "a failed draw leaves the cache empty";

    GeometryDesc badIndexed = Desc(0x01, GL_UNSIGNED_SHORT, kIndices16, 6);
    badIndexed.primitiveMode = 0x1234;
    Geometry gi(badIndexed);
    ASSERT_TRUE(gi.Load());
    EXPECT_FALSE(gi.DrawAll());
    EXPECT_TRUE(log.Contains("[ KEEL ] ERROR : glDrawElements failed in Geometry::Draw.\n"));
}

TEST_F(GeometryGL, LoadingOrDestroyingAGeometryClearsTheDrawCache)
{
    Geometry a(Desc(0x01, GL_UNSIGNED_SHORT, kIndices16, 6));
    ASSERT_TRUE(a.Load());
    ASSERT_TRUE(a.DrawAll());
    {
        Geometry b(Desc(0x01, GL_UNSIGNED_SHORT, kIndices16, 6));
        ASSERT_TRUE(b.Load());  // bound b's buffers: a must set up again
        EXPECT_EQ(Geometry::DrawCache(), nullptr);
        ASSERT_TRUE(b.DrawAll());
        EXPECT_EQ(Geometry::DrawCache(), &b);
    }
    // Destroying b must drop it from the cache: a later geometry could be allocated at the same
    // address and be taken for one already set up.
    EXPECT_EQ(Geometry::DrawCache(), nullptr);
    ASSERT_TRUE(a.DrawAll());
    EXPECT_EQ(Get(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(a.VertexBuffer()->name));
}

// A geometry's buffers live as long as it does.
TEST_F(GeometryGL, BuffersAreDeletedWithTheGeometry)
{
    auto g = std::make_unique<Geometry>(Desc(0x01, GL_UNSIGNED_SHORT, kIndices16, 6));
    ASSERT_TRUE(g->Load());
    // Drawing first means the buffers are bound and the geometry is cached at the moment it is
    // destroyed.
    ASSERT_TRUE(g->DrawAll());
    const GLuint names[2] = { g->VertexBuffer()->name, g->IndexBuffer()->name };
    // glIsBuffer is true only for a name that has been bound at least once, which loading has
    // done.
    for (GLuint name : names)
        ASSERT_TRUE(glIsBuffer(name)) << name;
    g.reset();
    for (GLuint name : names)
        EXPECT_FALSE(glIsBuffer(name)) << name;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
