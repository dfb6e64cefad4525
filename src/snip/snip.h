#pragma once
// The screen snip's managed state: the frozen monitors and the picked
// picture. Empty until the snip lands, so the "freeze" scheme answers 404.

namespace corvanth {

struct Snip {};

}  // namespace corvanth
