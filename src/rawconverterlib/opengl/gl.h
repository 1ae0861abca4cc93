// The OpenGL headers. GLEW must come before GL/gl.h, which the toolkit's GL
// canvas, GLU and freeglut bring in: every file and header that draws, or
// that includes the toolkit's canvas, includes this one instead, first among
// them, so that no file depends on its include order.
#pragma once

#include <GL/glew.h>
// After GLEW.
#include <GL/glu.h>
