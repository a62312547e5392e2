// Source annotations drivers write on their functions (parameter roles, IRQL rules,
// dispatch types) and PAGED_CODE: accepted and ignored, as a build without the code
// analyzer ignores them. Only the spellings with a trailing underscore are offered:
// the older double-underscore forms collide with names the C++ library uses.
#pragma once

// clang-format off
#define _In_
#define _In_opt_
#define _In_z_
#define _In_opt_z_
#define _In_reads_(size)
#define _In_reads_opt_(size)
#define _In_reads_bytes_(size)
#define _In_reads_bytes_opt_(size)
#define _In_range_(low, high)
#define _Out_
#define _Out_opt_
#define _Out_writes_(size)
#define _Out_writes_opt_(size)
#define _Out_writes_bytes_(size)
#define _Out_writes_bytes_opt_(size)
#define _Out_writes_to_(size, count)
#define _Out_writes_bytes_to_(size, count)
#define _Out_writes_bytes_to_opt_(size, count)
#define _Out_writes_z_(size)
#define _Inout_
#define _Inout_opt_
#define _Inout_z_
#define _Inout_updates_(size)
#define _Inout_updates_bytes_(size)
#define _Outptr_
#define _Outptr_opt_
#define _Outptr_result_maybenull_
#define _Outptr_result_bytebuffer_(size)
#define _Deref_out_range_(low, high)
#define _Ret_maybenull_
#define _Ret_range_(low, high)
#define _Result_nullonfailure_
#define _Must_inspect_result_
#define _Check_return_
#define _Success_(expr)
#define _Reserved_
#define _Null_terminated_
#define _NullNull_terminated_
#define _Printf_format_string_
#define _Field_size_(size)
#define _Field_size_bytes_(size)
#define _Field_size_opt_(size)
#define _Field_size_bytes_opt_(size)
#define _Frees_ptr_
#define _Frees_ptr_opt_
#define _Post_invalid_
#define _Post_satisfies_(expr)
#define _Pre_satisfies_(expr)
#define _Post_equal_to_(expr)
#define _Notnull_
#define _Maybenull_
#define _Interlocked_operand_
#define _Strict_type_match_
#define _When_(expr, annotations)
#define _At_(target, annotations)
#define _Analysis_assume_(expr)
#define _Use_decl_annotations_
#define _Function_class_(name)
#define _Dispatch_type_(major)
#define _IRQL_requires_(irql)
#define _IRQL_requires_max_(irql)
#define _IRQL_requires_min_(irql)
#define _IRQL_requires_same_
#define _IRQL_raises_(irql)
#define _IRQL_saves_
#define _IRQL_restores_
#define _IRQL_saves_global_(kind, param)
#define _IRQL_restores_global_(kind, param)
#define _IRQL_always_function_min_(irql)
#define _IRQL_always_function_max_(irql)
#define _IRQL_uses_cancel_
#define _IRQL_is_cancel_
#define _Requires_lock_held_(lock)
#define _Requires_lock_not_held_(lock)
#define _Acquires_lock_(lock)
#define _Releases_lock_(lock)
#define _Acquires_exclusive_lock_(lock)
#define _Releases_exclusive_lock_(lock)
#define _Acquires_shared_lock_(lock)
#define _Releases_shared_lock_(lock)
#define _Guarded_by_(lock)
#define _Kernel_requires_resource_held_(kind)
#define _Kernel_requires_resource_not_held_(kind)
#define _Kernel_acquires_resource_(kind)
#define _Kernel_releases_resource_(kind)
#define _Kernel_float_saved_
#define _Kernel_float_restored_
#define _Kernel_clear_do_init_(yesno)
#define _Benign_race_begin_
#define _Benign_race_end_
// clang-format on

// Drivers mark code the memory manager may page out; nothing here is ever paged, and
// the section pragmas stay off (ALLOC_PRAGMA is not defined).
#define PAGED_CODE() ((void)0)
#define PAGED_CODE_LOCKED() ((void)0)
