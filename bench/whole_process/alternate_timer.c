/* Times two commands alternately (A B A B ..., one warm-up pair first), each started by
   posix_spawn and reaped by wait4, as an outside harness runs a program, and prints the
   medians of their wall times, the medians of each tree's CPU time, minor page faults and
   peak resident set (from wait4's rusage), and the ratios of the wall and CPU medians.

     alternate_timer <rounds> [VAR=value...] <program A> [arguments...] -- [VAR=value...] <program B>
   [arguments...]

   Leading VAR=value words set (or replace) variables in that command's environment only.
   Standard input, output and error go to /dev/null. A run that fails stops the timing. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* The environment each spawned command starts from; environment_with copies its pointers, not its
   strings. */
extern char** environ;

/* One command line, ready for posix_spawnp: argv and envp are both NULL-terminated arrays that
   point into main's argv and environ. */
struct command {
    char** argv;
    char** envp;
};

/* One run's measures, all doubles so that median can read any of them through an offsetof byte
   offset: wall and CPU times in ms, minor faults, and peak resident set in MiB. */
struct sample {
    double wall, cpu, user, faults, peak;
};

/* Keeps every inherited variable that no assignment names and appends the assignments, so a
   replaced variable moves to the end; with environ holding HOME=/h and LANG=C and the assignment
   LANG=en, the result is HOME=/h, LANG=en. The calloc size covers the case where nothing is
   replaced. */
static char** environment_with(char** assignments, int count) {
    int base = 0;
    while (environ[base] != NULL)
        ++base;
    char** envp = calloc((size_t)(base + count + 1), sizeof *envp);
    int n = 0;
    for (int i = 0; i < base; ++i) {
        size_t name = strcspn(environ[i], "=");
        int replaced = 0;
        for (int k = 0; k < count; ++k)
            if (strncmp(assignments[k], environ[i], name + 1) == 0) replaced = 1;
        if (!replaced) envp[n++] = environ[i];
    }
    for (int k = 0; k < count; ++k)
        envp[n++] = assignments[k];
    envp[n] = NULL;
    return envp;
}

static struct command parse(char** words, int count) {
    int assignments = 0;
    /* A leading word is an assignment while it holds '=' and does not start with '/', so an
       absolute program path containing '=' is still taken as the program. */
    while (assignments < count && strchr(words[assignments], '=') != NULL && words[assignments][0] != '/')
        ++assignments;
    struct command command;
    command.envp = environment_with(words, assignments);
    command.argv = calloc((size_t)(count - assignments + 1), sizeof *command.argv);
    for (int i = assignments; i < count; ++i)
        command.argv[i - assignments] = words[i];
    return command;
}

/* Standard input, output and error go to /dev/null so the command spends no time writing to a
   terminal. The clock covers the spawn and the wait, so wall time includes process start-up and
   exit. */
static int run(const struct command* command, struct sample* sample) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    int error = posix_spawnp(&pid, command->argv[0], &actions, NULL, command->argv, command->envp);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fprintf(stderr, "alternate_timer: %s: %s\n", command->argv[0], strerror(error));
        return -1;
    }
    int status = 0;
    struct rusage usage;
    /* Waiting restarts after a signal interrupts it; any other wait4 error ends the run untimed. */
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return -1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    /* Death by a signal or a non-zero exit status both count as a failure. */
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "alternate_timer: %s ended with status %d\n", command->argv[0], status);
        return -1;
    }
    /* The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s it is
       1000 − 800 = 200 ms. */
    sample->wall = (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
    sample->cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    sample->user = (double)usage.ru_utime.tv_sec * 1e3 + (double)usage.ru_utime.tv_usec / 1e3;
    sample->faults = (double)usage.ru_minflt;
    /* ru_maxrss is read as kilobytes, so dividing by 1024 gives the MiB that main prints. */
    sample->peak = (double)usage.ru_maxrss / 1024.0;
    return 0;
}

static int compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    /* Gives -1, 0 or 1 directly, because casting a difference of doubles to int would turn gaps
       under 1 to 0. */
    return (x > y) - (x < y);
}

/* Copies the chosen field into a scratch array and sorts that, so the samples keep their round
   order. An even count averages the middle pair: 3, 1, 4, 2 sorts to 1, 2, 3, 4 and gives 2.5. */
static double median(const struct sample* samples, int count, size_t field) {
    double* values = malloc((size_t)count * sizeof *values);
    for (int i = 0; i < count; ++i)
        values[i] = *(const double*)((const char*)&samples[i] + field);
    qsort(values, (size_t)count, sizeof *values, compare);
    double result = count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
    free(values);
    return result;
}

int main(int argc, char** argv) {
    int split = -1;
    /* The last "--" wins, so B's words cannot contain one. split < 3 leaves A without a word, and
       split == argc − 1 leaves B without one. */
    for (int i = 2; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) split = i;
    if (argc < 5 || split < 3 || split == argc - 1) {
        fprintf(stderr, "usage: alternate_timer <rounds> [VAR=value...] <A...> -- [VAR=value...] <B...>\n");
        return 2;
    }
    /* A non-numeric count reads as 0 and is raised to one round. */
    int rounds = atoi(argv[1]);
    if (rounds < 1) rounds = 1;
    struct command a = parse(argv + 2, split - 2);
    struct command b = parse(argv + split + 1, argc - split - 1);
    struct sample* as = calloc((size_t)rounds, sizeof *as);
    struct sample* bs = calloc((size_t)rounds, sizeof *bs);
    struct sample warm;
    /* The warm-up pair writes into a scratch sample that is never read. */
    if (run(&a, &warm) != 0 || run(&b, &warm) != 0) return 1;
    /* A and B run in turn within each round, so slow drift in the machine falls on both alike. */
    for (int i = 0; i < rounds; ++i) {
        if (run(&a, &as[i]) != 0 || run(&b, &bs[i]) != 0) return 1;
    }
    double wa = median(as, rounds, offsetof(struct sample, wall));
    double wb = median(bs, rounds, offsetof(struct sample, wall));
    printf("A wall %.3f ms  cpu %.3f ms (user %.3f)  minflt %.0f  peak %.1f MiB\n", wa,
           median(as, rounds, offsetof(struct sample, cpu)),
           median(as, rounds, offsetof(struct sample, user)),
           median(as, rounds, offsetof(struct sample, faults)),
           median(as, rounds, offsetof(struct sample, peak)));
    printf("B wall %.3f ms  cpu %.3f ms (user %.3f)  minflt %.0f  peak %.1f MiB\n", wb,
           median(bs, rounds, offsetof(struct sample, cpu)),
           median(bs, rounds, offsetof(struct sample, user)),
           median(bs, rounds, offsetof(struct sample, faults)),
           median(bs, rounds, offsetof(struct sample, peak)));
    /* Both ratios divide A's median by B's, so a value above 1 means A was slower. */
    printf("ratio A/B %.3f wall, %.3f CPU (%d rounds)\n", wa / wb,
           median(as, rounds, offsetof(struct sample, cpu)) /
               median(bs, rounds, offsetof(struct sample, cpu)),
           rounds);
    return 0;
}
