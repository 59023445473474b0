// How the frame and its routes say that a step failed. There is one convention, by what the
// step gives back:
//   - an object: a Ref, empty when the step failed;
//   - nothing, or a plain value: a [[nodiscard]] bool, false when the step failed, with any
//     value handed back through a reference parameter;
//   - a module function's body: a Result, a Ref or fail(line) (declare.h);
//   - a fast route that may leave the work to the plain route: an Outcome.
// In every case a failure has the exception pending, set where the failure happened, and the
// caller passes it on without setting another.
#pragma once

namespace zv {

// What a fast route did: the work (done), nothing, leaving it to the plain route (declined),
// or it failed, with the exception pending.
enum class Outcome : unsigned char { done, declined, failed };

}  // namespace zv
