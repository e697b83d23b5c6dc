// The yardstick of the home screen's start: an empty Dear ImGui window on GLFW and OpenGL 3,
// as small as such a program gets. Prints the monotonic clock in nanoseconds once its first
// frame that shows the window has been drawn and swapped, then the marks of its start
// ("mark NS NAME", each the end of a phase, named as the program's own are), then exits.
// The toolkit hides a window in the frame it first appears (it is measured there), so that
// frame draws nothing at all; the frame after it is the first whose pixels a user sees, and
// the first in which the driver meets the toolkit's shader, as the program's first frame does.
#include <time.h>

#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Mark {
    const char* name;
    long long ns;
};
Mark marks[8];
int mark_count = 0;
void mark(const char* name) { marks[mark_count++] = Mark{name, monotonic_ns()}; }

}  // namespace

int main() {
    mark("process start and library loading");
    if (glfwInit() != GLFW_TRUE) return 1;
    mark("window system");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(1240, 820, "empty", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    mark("window and GL context");
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    mark("toolkit and GL set-up");
    bool shown = false;
    for (int frame = 0; frame < 8 && !shown; ++frame) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        if (frame == 0) mark("font texture");
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::Begin("empty");
        ImGui::End();
        ImGui::Render();
        const ImDrawData* draw = ImGui::GetDrawData();
        shown = draw != nullptr && draw->TotalVtxCount > 0;
        if (frame == 0) mark("first frame laid out");
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (frame == 0) mark("first frame drawn");
    }
    std::printf("%lld\n", monotonic_ns());
    for (int i = 0; i < mark_count; ++i) std::printf("mark %lld %s\n", marks[i].ns, marks[i].name);
    std::fflush(stdout);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
