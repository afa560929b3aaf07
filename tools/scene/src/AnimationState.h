// Freeing of a scene's animation state, shared by the model's Release and the state's rebuild,
// so that an array added to the state is freed in one place.
#pragma once

#include "scene/SceneModel.h"

// Frees the state and every array it owns. Null is allowed.
void FreeAnimationState(SceneAnimationState* state);
