// The main of every test executable but those that bring their own display.
#include "TestSupport.h"

int main(int argc, char** argv)
{
    return TestSupport::runTests(argc, argv);
}
