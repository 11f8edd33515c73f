// A quad from (-1, -1) to (1, 1) facing +Z, with its normal, so lighting applies.
#pragma once

#include <Nuv/NuvScene.h>
#include "OpenGL12Calls.h"

class TTestQuad : public nuv::TNuvSceneObject {
public:
  using nuv::TNuvSceneObject::TNuvSceneObject;
  void EmitGeometry(nuv::TRenderContextInfo&) override {
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glVertex3f(-1, -1, 0);
    glVertex3f(1, -1, 0);
    glVertex3f(1, 1, 0);
    glVertex3f(-1, 1, 0);
    glEnd();
  }
};
