// The console control thread.
//
// Commands are single characters read with white space skipped, so "p" + Enter is one command
// and "pp" two. Every command acts on a character actually read:
// - end of input or a failed read counts as "x": the thread says goodbye, sets exit_cond and
//   ends, so a closed console still ends the process;
// - a scale factor that is not a number leaves `scale` unchanged and the rest of its line is
//   discarded; the thread then goes on with the menu. When the scale read meets the end of input
//   instead, the next command read meets it too and ends the thread.
// After "x" nothing more is read from the stream.
#include "ctrl_thread.h"

#include "resource_shortage.h"
#include "resources/thread_start.h"

ctrl_flags_t ctrl_flags;
float scale = 0.125f;
pthread_t tid;

namespace {

started_thread_t console_thread;

void print_menu()
{
    printf("p - toggle passthrough mode\n");
    printf("c - toggle capture calibration frames\n");
    printf("f - capture calibration pair\n");
    printf("t - capture snapshot\n");
    printf("1 - compute stereo calibration from files\n");
    printf("r - read calibration matrixes from files\n");
    printf("s - run depth chain\n");
    printf("h - Toggle hw accelerator\n");
    printf("l - set scale\n");
    printf("x - exit\n");
    fflush(stdout);
}

// The word printed is the flag as read after the write, which is what the main loop will see
// unless it writes the flag itself in between.
void toggle(std::atomic<bool>& flag, const char* what)
{
    flag = !flag;
    printf("%s%s\n", what, flag ? "ON" : "OFF");
}

void read_scale(FILE* in)
{
    printf("Get display scaling factor:\n");
    float value;
    if (fscanf(in, "%f", &value) == 1) {
        scale = value;
        return;
    }
    if (feof(in) || ferror(in))
        return; // the next command read meets the same end and ends the thread
    clearerr(in);
    int c;
    do {
        c = fgetc(in);
    } while (c != EOF && c != '\n');
}

void serve(char choice, FILE* in)
{
    switch (choice) {
    case 'p': toggle(ctrl_flags.passthrough_mode, "Passthrough mode "); break;
    case 'c': toggle(ctrl_flags.capture_calibration_images, "Capture mode "); break;
    case 'f': ctrl_flags.capture_frame = true; break;
    case 't': ctrl_flags.capture_snapshot = true; break;
    case '1': ctrl_flags.calibration = true; break;
    case 'r': ctrl_flags.read_calibration = true; break;
    case 's': toggle(ctrl_flags.run_depthChain, "Depth chain computation mode "); break;
    case 'h': toggle(ctrl_flags.hw_accelerator, "HW accelerator "); break;
    case 'l': read_scale(in); break;
    case 'x':
        printf("Bye ...\n");
        ctrl_flags.exit_cond = true;
        break;
    default: break; // not a command: the menu is shown again
    }
}

} // namespace

void ctrl_loop(FILE* in)
{
    while (!ctrl_flags.exit_cond) {
        print_menu();
        char choice;
        if (fscanf(in, " %c", &choice) != 1)
            choice = 'x';
        serve(choice, in);
    }
}

void* task1(void*)
{
    ctrl_loop(stdin);
    return nullptr;
}

void launch_ctrl_thread()
{
    started_thread_t thread;
    if (const char* resource = start_thread(thread, [] { task1(nullptr); }))
        throw resource_shortage_t(resource);
    console_thread = thread;
    tid = thread.id;
    printf("\n Thread created successfully\n");
}

void join_ctrl_thread()
{
    // The thread has ended by itself after "x": this only hands its stack back.
    join_thread(console_thread);
}
