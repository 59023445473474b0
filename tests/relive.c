/* relive: an application that embeds CPython and starts it again and again in one process, as
 * plugin hosts and test runners do. Built by the suite against the interpreter under test
 * (`python3.X-config --embed`); never part of the package.
 *
 *   relive LIVES MAIN_CODE [SUBINTERPRETER_CODE]
 *
 * For each of LIVES lives: Py_Initialize(), then MAIN_CODE with `life` bound to the life's
 * number (1, 2, ...); then, when given, SUBINTERPRETER_CODE in a sub-interpreter started from
 * the main one; then Py_FinalizeEx(). Every life prints "life N: done" when all of it passed.
 * The exit status is 0 when every life passed, 1 when code failed (its traceback is printed),
 * 2 when finalising failed.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdio.h>
#include <stdlib.h>

static int run_in_subinterpreter(const char *code) {
    PyThreadState *main_state = PyThreadState_Get();
    PyThreadState *sub = Py_NewInterpreter();
    if (!sub) {
        fprintf(stderr, "relive: no sub-interpreter\n");
        PyThreadState_Swap(main_state);
        return -1;
    }
    int status = PyRun_SimpleString(code);
    Py_EndInterpreter(sub);
    PyThreadState_Swap(main_state);
    return status;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: relive LIVES MAIN_CODE [SUBINTERPRETER_CODE]\n");
        return 64;
    }
    int lives = atoi(argv[1]);
    for (int life = 1; life <= lives; ++life) {
        Py_Initialize();
        char binding[64];
        snprintf(binding, sizeof binding, "life = %d\n", life);
        if (PyRun_SimpleString(binding) != 0 || PyRun_SimpleString(argv[2]) != 0 ||
            (argc > 3 && run_in_subinterpreter(argv[3]) != 0)) {
            fprintf(stderr, "relive: life %d failed\n", life);
            Py_FinalizeEx();
            return 1;
        }
        if (Py_FinalizeEx() < 0) {
            fprintf(stderr, "relive: finalising life %d failed\n", life);
            return 2;
        }
        printf("life %d: done\n", life);
        fflush(stdout);
    }
    return 0;
}
