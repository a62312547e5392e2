// The "Source" page of the properties dialog: the channel's categories and their page.
#pragma once

#include "widgets/TreeControlPanelBase.h"

#include "model/Parameter.h"

#include <string>
#include <vector>

class IFGSource;
class ParameterFormPanel;
class ParameterListPanel;
class ParameterView;
class ProjectSource;

// A tree of the source channel's parameter categories; the selected category shows as a
// form (normal view) or as the name-and-value list (expert view, with the expert and,
// when asked on the command line, private parameters). Each page writes through the page
// persistence and listens to the source persistence. GUI thread only.
class CategoryTreePanel : public TreeControlPanelBase {
public:
    CategoryTreePanel(wxWindow* parent, ProjectSource* pagePersistence);
    ~CategoryTreePanel() override;

    void SetSource(IFGSource* source, ProjectSource* sourcePersistence);
    void BuildTree();
    void ToggleView();
    // A keyword navigates an open help window; without one the category overview is
    // shown (showPage) or navigated to.
    void ShowCategoryHelp(const std::string& keyword, bool showPage);
    // Stops the pages listening to the source persistence (not while the studio closes).
    void DetachPages();
    // Writes what the page holds typed, then destroys it.
    void RemovePage() override;
    void OnTreeSelChanged(wxTreeEvent& event) override;

    ParameterFormPanel* GetFormPage() const { return m_form; }
    ParameterListPanel* GetListPage() const { return m_list; }

    // Shared by every tree of the process and kept while the dialog is closed.
    static bool expertView;
    static int32_t rememberedCategory;

private:
    ParameterView* PageView() const;

    bool m_rebuilding = false;
    IFGSource* m_source = nullptr;
    ProjectSource* m_pagePersistence;
    ProjectSource* m_sourcePersistence = nullptr;
    std::vector<Parameter> m_records;
    ParameterFormPanel* m_form = nullptr;
    ParameterListPanel* m_list = nullptr;
};
