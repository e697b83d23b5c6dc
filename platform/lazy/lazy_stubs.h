/* The jumps of a library bound on first use (x86-64). The file that includes this defines
   OV_LAZY_FUNCTIONS(X), X(lib, name) once for each function, a slot `ov_slot_<name>` for each,
   first holding `ov_first_<name>`, and `void* ov_lazy_bind(void** slot)`, which binds the
   slot's library and gives the address the slot now holds; then it says OV_LAZY_STUBS once. */
#ifndef OVISTO_PLATFORM_LAZY_STUBS_H
#define OVISTO_PLATFORM_LAZY_STUBS_H

/* The common part of the stubs: the argument registers (and %rax, the vector count of a
   variadic call such as curl_easy_setopt's) kept over the binding, then on into the function
   with them. The stack is aligned for the call: 8 on entry, the frame pointer, seven
   registers and 136 bytes bring it to 16. */
#define OV_LAZY_RESOLVE                                                                                            \
    __asm__(".text\n"                                                                                              \
            ".globl ov_lazy_resolve\n"                                                                             \
            ".hidden ov_lazy_resolve\n"                                                                            \
            ".type ov_lazy_resolve, @function\n"                                                                   \
            "ov_lazy_resolve:\n"                                                                                   \
            "    push %rbp\n"                                                                                      \
            "    mov %rsp, %rbp\n"                                                                                 \
            "    push %rdi\n push %rsi\n push %rdx\n push %rcx\n push %r8\n push %r9\n push %rax\n"                \
            "    sub $136, %rsp\n"                                                                                 \
            "    movdqu %xmm0, 0(%rsp)\n movdqu %xmm1, 16(%rsp)\n movdqu %xmm2, 32(%rsp)\n movdqu %xmm3, 48(%rsp)\n" \
            "    movdqu %xmm4, 64(%rsp)\n movdqu %xmm5, 80(%rsp)\n movdqu %xmm6, 96(%rsp)\n movdqu %xmm7, 112(%rsp)\n" \
            "    mov %r11, %rdi\n"                                                                                 \
            "    call ov_lazy_bind\n"                                                                              \
            "    mov %rax, %r11\n"                                                                                 \
            "    movdqu 0(%rsp), %xmm0\n movdqu 16(%rsp), %xmm1\n movdqu 32(%rsp), %xmm2\n movdqu 48(%rsp), %xmm3\n" \
            "    movdqu 64(%rsp), %xmm4\n movdqu 80(%rsp), %xmm5\n movdqu 96(%rsp), %xmm6\n movdqu 112(%rsp), %xmm7\n" \
            "    add $136, %rsp\n"                                                                                 \
            "    pop %rax\n pop %r9\n pop %r8\n pop %rcx\n pop %rdx\n pop %rsi\n pop %rdi\n"                       \
            "    pop %rbp\n"                                                                                       \
            "    jmp *%r11\n"                                                                                      \
            ".size ov_lazy_resolve, .-ov_lazy_resolve\n");

/* A function: a jump through its slot; its stub: the slot handed to the common part. */
#define OV_LAZY_STUB(lib, name)                              \
    __asm__(".text\n"                                        \
            ".globl " #name "\n"                             \
            ".type " #name ", @function\n" #name ":\n"       \
            "    jmp *ov_slot_" #name "(%rip)\n"             \
            ".size " #name ", .-" #name "\n"                 \
            ".globl ov_first_" #name "\n"                    \
            ".hidden ov_first_" #name "\n"                   \
            ".type ov_first_" #name ", @function\n"          \
            "ov_first_" #name ":\n"                          \
            "    lea ov_slot_" #name "(%rip), %r11\n"        \
            "    jmp ov_lazy_resolve\n"                      \
            ".size ov_first_" #name ", .-ov_first_" #name "\n");

#define OV_LAZY_STUBS   \
    OV_LAZY_RESOLVE     \
    OV_LAZY_FUNCTIONS(OV_LAZY_STUB)

#endif
