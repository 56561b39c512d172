/* One trampoline per function of deferred_symbols.inc (x86-64, System V). A trampoline jumps
   through its slot; while the slot is empty it calls the loader first, keeping every argument
   register, so the caller cannot tell it from the library's own function. The trampolines are
   hidden: no library loaded later binds to them instead of the real functions. */

#define NUVEX_DEFERRED_LIBRARY(name)
#define NUVEX_DEFERRED_SYMBOL(library, name) deferred_trampoline name, __COUNTER__

  .macro deferred_trampoline name, slot
  .text
  .p2align 4
  .globl \name
  .hidden \name
  .type \name, @function
\name:
  movq nuvex_deferred_slots+8*\slot(%rip), %r11
  testq %r11, %r11
  jz 1f
  jmp *%r11
1:
  movl $\slot, %r11d
  jmp nuvex_resolve_deferred
  .size \name, .-\name
  .endm

#include "player/deferred/deferred_symbols.inc"

/* r11: the slot. Entered with the stack as the caller left it (8 mod 16); the eight pushes and
   the 136 bytes below them bring it to 0 mod 16 for the call. */
  .text
  .p2align 4
  .type nuvex_resolve_deferred, @function
nuvex_resolve_deferred:
  pushq %rax
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %r11
  subq $136, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  call nuvex_load_deferred_libraries
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $136, %rsp
  popq %r11
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rax
  leaq nuvex_deferred_slots(%rip), %r10
  jmp *(%r10,%r11,8)
  .size nuvex_resolve_deferred, .-nuvex_resolve_deferred

  .section .note.GNU-stack,"",@progbits
