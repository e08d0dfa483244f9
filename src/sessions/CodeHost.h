#pragma once

// The code hosts Quorbel talks to.
enum class CodeHost { github };
