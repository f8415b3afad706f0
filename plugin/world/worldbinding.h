#pragma once
// What a world's hook gives a movable node that it takes in: the run-time
// object it made for the node and the world itself. The node owns neither
// and holds both by link, so a node that outlives its world, or the object
// the world made for it, finds nothing rather than freed memory.
#include "compressionmethod.h"

#include <type_traits>

template <class TRuntime> class TWorldBinding
{
  public:
    // The run-time object the world's hook made for the node; none once the
    // world deleted it. Templates only because the object's class may lie
    // above this library: they are used where it is seen.
    template <typename T = TRuntime> T *GetRuntime() const
    {
        static_assert(std::is_same_v<T, TRuntime>);
        return static_cast<T *>(FRuntimeLink.Get());
    }
    template <typename T> void SetRuntime(T *object)
    {
        static_assert(std::is_same_v<T, TRuntime>);
        FRuntimeLink.Set(object);
    }
    // The world that attached the node (null until one does, and once it
    // is gone or the node left it).
    CWorldHost *GetWorld() const { return FWorldLink; }
    void SetWorld(CWorldHost *world) { FWorldLink = world; }

  protected:
    CNodeLink FRuntimeLink;
    TNodeLink<CWorldHost> FWorldLink;
};
